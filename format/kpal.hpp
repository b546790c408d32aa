// SPDX-License-Identifier: GPL-3.0-or-later
// The KPAL file format: a picture of at most 256 colours as a palette of RGB
// colours and one palette index per pixel, run-length encoded or raw.
//
// All numbers are little-endian and the fields are packed:
//
//   offset  size  field          meaning
//   0       4     magic          "LAPK" (0x4C 0x41 0x50 0x4B)
//   4       2     width          signed 16-bit, 1..32767
//   6       2     height         signed 16-bit, 1..32767
//   8       1     encoding       1 = run-length pairs, any other value = raw indices
//   9       2     data_offset    unsigned 16-bit, 16 + 3 × N: where the pixel data start
//   11      4     data_size      unsigned 32-bit, bytes of pixel data
//   15      1     colour_count   N modulo 256 (256 colours store 0)
//   16      3×N   palette        N entries of red, green, blue, in index order
//   data_offset   pixel data     data_size bytes; nothing follows
//
// Pixel order: the bottom row first, the top row last, each row left to right.
// Raw data is one index byte per pixel. Run-length data is pairs (count 1..254,
// index); a pair may run on from the end of one row into the row above, and the
// counts add up to width × height. The writer stores run-length data unless it
// would be longer than width × height bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bitmap.hpp"
#include "base/limits.hpp"

namespace format {

using base::Rgb;  // red bits 0-7, green 8-15, blue 16-23

inline constexpr std::array<std::uint8_t, 4> k_magic = {0x4C, 0x41, 0x50, 0x4B};  // "LAPK"
inline constexpr std::size_t k_header_size = 16;
inline constexpr int k_max_colours = 256;
inline constexpr int k_max_run = 254;
using base::k_max_dimension;

enum Encoding : std::uint8_t { k_raw = 0, k_run_length = 1 };

struct Header {
    std::array<std::uint8_t, 4> magic = k_magic;
    std::int16_t width = 0;
    std::int16_t height = 0;
    std::uint8_t encoding = k_raw;
    std::uint16_t data_offset = 0;
    std::uint32_t data_size = 0;
    std::uint8_t colour_count = 0;
};

std::array<std::uint8_t, k_header_size> encode_header(const Header& header);
Header decode_header(std::span<const std::uint8_t, k_header_size> bytes);

inline bool has_magic(const Header& header) { return header.magic == k_magic; }

// Number of palette entries a reader takes from a header. colour_count as it
// stands, except that a count of 0 (what 256 colours store) means the entries
// that fit between the header and data_offset, at most 256.
int palette_entries(const Header& header);

// The three palette bytes of a colour, and the colour of three palette bytes.
inline std::array<std::uint8_t, 3> palette_bytes(Rgb colour) {
    return {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
            static_cast<std::uint8_t>(colour >> 16)};
}
inline Rgb palette_colour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return Rgb{red} | (Rgb{green} << 8) | (Rgb{blue} << 16);
}

}  // namespace format
