// SPDX-License-Identifier: GPL-3.0-or-later
// Builds small bitmap files in memory for tests.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;
using Rgb = std::uint32_t;  // red bits 0-7, green 8-15, blue 16-23

// A 24-bit BI_RGB bitmap file (BITMAPINFOHEADER). pixels holds width × height
// colours, row 0 (the top row) first. Rows are stored bottom-up unless top_down.
// Appends a little-endian 16- or 32-bit number.
void put16(Bytes& b, unsigned v);
void put32(Bytes& b, std::uint32_t v);

Bytes make_bmp24(int width, int height, const std::vector<Rgb>& pixels, bool top_down = false);

// An 8-bit BI_RGB palette bitmap file; indices row 0 first, palette as given.
Bytes make_bmp8(int width, int height, const std::vector<std::uint8_t>& indices,
                const std::vector<Rgb>& palette, bool top_down = false);

// An 8-bit bitmap of noise in 256 colours, the same for the same seed: its
// KPAL file is raw, one byte a pixel, and needs many writes.
Bytes make_noise_bmp8(int width, int height, unsigned seed);

// Any DIB, field by field, so that tests can also build files that contradict
// themselves. Header sizes 12, 16, 40, 52, 56, 64, 108 and 124 are laid out as
// their kinds are; fields a kind lacks are not written.
struct DibLayout {
    std::uint32_t header_size = 40;
    std::int32_t width = 1;
    std::int32_t height = 1;  // as stored: negative for top-down rows
    std::uint16_t bits = 24;
    std::uint32_t compression = 0;
    std::uint32_t colours_used = 0;
    std::vector<Rgb> palette;          // the colour table as written
    std::vector<std::uint32_t> masks;  // inside a 52+ byte header, or after a 40-byte one
    Bytes pixels;                      // the stored pixel data
};

// Info header, masks, colour table and pixel data, with nothing around them.
Bytes make_dib(const DibLayout& layout);

// A "BM" file around make_dib. The pixel data start right after the colour
// table unless pixels_at says otherwise (the bytes between are zero).
Bytes make_bmp(const DibLayout& layout, std::optional<std::uint32_t> pixels_at = std::nullopt);

// Stored rows of a picture given row 0 (the top row) first: indices for 1 to
// 8 bits, colours for 24 bits, raw little-endian pixel values for 16 and 32
// bits. Rows are padded to 4 bytes and stored bottom-up unless top_down.
Bytes pack_rows(int width, int height, int bits, const std::vector<std::uint32_t>& values,
                bool top_down = false);

}  // namespace testing_support
