// SPDX-License-Identifier: GPL-3.0-or-later
// Writing KPAL files from a palette and one index per pixel, through libkpal:
// run-length data unless they would take more than one byte a pixel, raw
// otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "format-cpp/kpal.hpp"

namespace format {

// Where the writer's bytes go, in blocks (never a call per pixel).
class ByteSink {
  public:
    virtual void write(const std::uint8_t* data, std::size_t n) = 0;

  protected:
    ~ByteSink() = default;
};

// The header of a width × height picture of `colours` palette entries whose
// run-length data would take run_length_bytes: run-length when that is not more
// than one byte a pixel, raw otherwise. For tests that make files of their own.
Header make_header(int width, int height, int colours, std::uint64_t run_length_bytes);

// Index data given row by row: row(k) is the k-th row in pixel order (the
// bottom row first), width bytes.
class IndexRows {
  public:
    virtual std::span<const std::uint8_t> row(int k) const = 0;

  protected:
    ~IndexRows() = default;
};

// A translation of the bytes of IndexRows into palette indices.
using IndexMap = std::array<std::uint8_t, 256>;

// Writes a whole file: header, palette, pixel data. indices holds width ×
// height palette indices in pixel order, each below palette.size(). False,
// with the bytes handed over so far not a file, when the picture is not one
// the format can hold (a size outside 1 to 32767, no colours or more than
// 256, an index beyond the palette).
bool write_kpal(ByteSink& sink, int width, int height, std::span<const Rgb> palette,
                std::span<const std::uint8_t> indices);

// The same for the height rows of `rows`, whose bytes become palette indices
// through map. The map must be one to one on the bytes the rows hold (it
// must not join two runs into one); it is applied to every byte written.
bool write_kpal(ByteSink& sink, int width, int height, std::span<const Rgb> palette,
                const IndexRows& rows, const IndexMap& map);

}  // namespace format
