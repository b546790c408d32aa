// SPDX-License-Identifier: GPL-3.0-or-later
// Writing KPAL files from a palette and one index per pixel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "format/kpal.hpp"

namespace format {

// Where the writer's bytes go, in blocks (never a call per pixel).
class ByteSink {
  public:
    virtual void write(const std::uint8_t* data, std::size_t n) = 0;

  protected:
    ~ByteSink() = default;
};

// Bytes of run-length data for the indices, given in pixel order: 2 for each
// pair, a pair for every run of equal indices of at most 254.
std::uint64_t run_length_size(std::span<const std::uint8_t> indices);

// Writes the run-length pairs of the indices to the sink.
void write_run_length(std::span<const std::uint8_t> indices, ByteSink& sink);

// The header of a width × height picture of `colours` palette entries whose
// run-length data would take run_length_bytes: run-length when that is not more
// than one byte a pixel, raw otherwise. width × height must not exceed the
// format's limits.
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
// height palette indices in pixel order, each below palette.size().
void write_kpal(ByteSink& sink, int width, int height, std::span<const Rgb> palette,
                std::span<const std::uint8_t> indices);

// The same for the height rows of `rows`, whose bytes become palette indices
// through map. The map must be one to one on the bytes the rows hold (it
// must not join two runs into one); it is applied to every byte written.
void write_kpal(ByteSink& sink, int width, int height, std::span<const Rgb> palette,
                const IndexRows& rows, const IndexMap& map);

}  // namespace format
