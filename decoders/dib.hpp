// SPDX-License-Identifier: GPL-3.0-or-later
// Device-independent bitmaps (DIBs): the info header, colour table and pixel
// data that bitmap files and the images inside icon files share.
//
// Header kinds read: OS/2 1.x core (12 bytes), OS/2 2.x (16 and 64 bytes),
// Windows info (40), V2 (52), V3 (56), V4 (108) and V5 (124). The layout of
// each is in dib.cpp next to the code that reads it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/bitmap.hpp"
#include "base/result.hpp"
#include "platform/file.hpp"

namespace decoders::dib {

enum Compression : std::uint32_t {
    k_rgb = 0,
    k_rle8 = 1,
    k_rle4 = 2,
    k_bitfields = 3,
    k_jpeg = 4,
    k_png = 5,
    k_alpha_bitfields = 6,
};

// What the info header says, before anything is believed about the pixels.
struct Info {
    std::uint32_t header_size = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;  // as stored: negative for top-down rows
    int bits = 0;
    std::uint32_t compression = k_rgb;
    std::uint32_t colours_used = 0;
    std::array<std::uint32_t, 3> masks{};  // red, green, blue (bit-field pictures)
    std::uint32_t alpha_mask = 0;          // bit-field pictures of a V3 or later header, or 4 masks
    std::size_t table_at = 0;              // where the colour table starts
    std::size_t entry_size = 4;            // bytes of one colour-table entry (3 for OS/2 1.x)
};

// Reads the info header at offset `at` of data (and the bit-field masks that
// follow a 40-byte header). Fails on unknown header sizes and data that end
// inside the header; says nothing yet about sizes, depths or compressions.
// Messages start with `what` ("image " for an icon's image).
base::Result<Info> read_info(std::span<const std::uint8_t> data, std::size_t at,
                             const char* what = "");

// Where a DIB lies. data is the part of the file it may use (a whole bitmap
// file, or one image of an icon file); every read stays inside it.
struct Place {
    std::span<const std::uint8_t> data;
    std::size_t header_at = 0;
    // Where the pixel rows start: a bitmap file says so in its file header;
    // in an icon the rows follow the colour table (nothing given).
    std::optional<std::size_t> pixels_at;
    // An icon image: its height counts the colour rows and the AND mask's
    // rows; only uncompressed 1, 4, 8, 24 and 32-bit images are allowed.
    bool icon = false;
    // The colour that pixels marked fully transparent take: an icon's alpha
    // (32 bits with any alpha set) or else its AND mask; a bit-field
    // bitmap's alpha mask. Without it, masks and alpha play no part.
    std::optional<base::Rgb> transparent;
};

// Decodes the DIB at place, whose data lie inside file. Takes the file copy
// over so that uncompressed 8, 24 and 32-bit rows can be used where they lie.
// Palette pictures come out as indexed8 with the colour table filled, 16-bit
// and bit-field pictures as bgr24, 24 and 32-bit ones as bgr24 and bgrx32;
// depth() is the DIB's own bits per pixel. Pixel data that end early are read
// as far as they go, with a line in warnings (when given) saying so.
base::Result<base::Bitmap> decode(platform::FileData file, const Place& place,
                                  base::Warnings* warnings = nullptr);

// An uncompressed 8, 24 or 32-bit picture whose pixel data are all in the
// file: its rows can be read from the file as they are, one after another.
struct StreamedRows {
    int width = 0;
    int height = 0;
    bool top_down = false;
    int bits = 0;
    std::uint64_t pixels_at = 0;  // in the file
    std::uint64_t stride = 0;     // bytes from one stored row to the next
    std::array<base::Rgb, 256> colours{};
    std::uint64_t stored_colours = 256;  // entries of the colour table the file holds
};

// The warning for colour-table indices the table does not define.
std::string past_the_table(std::uint64_t entries);

// Whether the bitmap file that starts with `head` (its bytes up to where the
// pixels start) holds such a picture in a file of file_size bytes; nothing
// for every other picture, which decode reads from a copy of the file.
std::optional<StreamedRows> streamed_rows(std::span<const std::uint8_t> head, std::size_t header_at,
                                          std::uint32_t pixels_at, std::uint64_t file_size);

}  // namespace decoders::dib
