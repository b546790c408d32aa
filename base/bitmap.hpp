// SPDX-License-Identifier: GPL-3.0-or-later
// In-memory bitmaps: the pictures that the decoders produce and the converter
// reads, and the RGB colour value that every part of the system shares.
//
// Row 0 is the top row. A bitmap owns a block in which the rows lie at some
// offset and step: top-down in a fresh block (platform::create_bitmap), or
// bottom-up inside a copy of a bitmap file (adopt).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/memory_block.hpp"
#include "base/result.hpp"

namespace base {

// An RGB colour value: red in bits 0-7, green 8-15, blue 16-23, bits 24-31 zero.
using Rgb = std::uint32_t;
inline constexpr Rgb k_no_pixel = 0xFFFFFFFFu;  // what a pixel read gives outside the bitmap

constexpr Rgb rgb(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    return red | (green << 8) | (blue << 16);
}

// Bitmap rows hold a colour as the bytes blue, green, red: these read and
// write it, the one place where the two orders meet.
constexpr Rgb rgb_at(const std::uint8_t* bgr) { return rgb(bgr[2], bgr[1], bgr[0]); }
inline void put_rgb(std::uint8_t* bgr, Rgb c) {
    bgr[0] = static_cast<std::uint8_t>(c >> 16);
    bgr[1] = static_cast<std::uint8_t>(c >> 8);
    bgr[2] = static_cast<std::uint8_t>(c);
}
// The colour as a little-endian load of its blue, green, red bytes gives it
// (blue in bits 0-7), the form in which loops over rows compare pixels; and
// back again, for the swap is its own inverse.
constexpr std::uint32_t swap_red_blue(std::uint32_t c) {
    return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}

// The colour as messages write it: "RRGGBB", hexadecimal, upper case.
std::string colour_text(Rgb colour);

enum class PixelFormat {
    bgr24,     // 3 bytes a pixel: blue, green, red
    bgrx32,    // 4 bytes a pixel: blue, green, red, a fourth byte that is never read
    indexed8,  // 1 byte a pixel: an index into the colour table
};

int bytes_per_pixel(PixelFormat format);

// Pixels [from, to) of a row in `format` as RGB colour values into out[from]
// to out[to - 1]; colour-table entries through `table`.
void rgb_row(const std::uint8_t* row, PixelFormat format, const std::array<Rgb, 256>& table,
             int from, int to, Rgb* out);

// Row stride of a freshly created bitmap: width × bytes a pixel brought up to a
// multiple of 4 (for 24 bits that is width × 3 + (width & 3)). Nothing when the
// product overflows.
std::size_t default_stride(int width, PixelFormat format);

// The colour table a file of indices holds, as the file stores it: its
// entries in their order (before any entry is given the colour for
// transparent pixels). No entries where the indices' colours are only the
// decoder's own, such as a grey picture's levels. A picture the decoder had
// to hand over as colours may still carry its file's table, so that a sink
// can say why the table could not be kept.
struct FileTable {
    int entries = 0;  // 0 to 256
    std::array<Rgb, 256> colours{};
};

class Bitmap {
  public:
    Bitmap() = default;

    // The bytes a top-down bitmap of this size needs with the default stride.
    // Fails with too_large for sizes outside 1..k_max_dimension.
    static Result<std::size_t> block_size(int width, int height, PixelFormat format);

    // Takes over a block in which row 0 starts at row0 and row y at
    // row0 + y × row_step (row_step < 0 for bottom-up data). The caller has
    // checked that every row lies inside the block.
    static Bitmap adopt(MemoryBlock storage, std::uint8_t* row0, std::ptrdiff_t row_step, int width,
                        int height, PixelFormat format);

    int width() const { return width_; }
    int height() const { return height_; }
    PixelFormat format() const { return format_; }
    std::ptrdiff_t row_step() const { return row_step_; }
    bool empty() const { return row0_ == nullptr; }

    std::uint8_t* row(int y) { return row0_ + y * row_step_; }
    const std::uint8_t* row(int y) const { return row0_ + y * row_step_; }

    // Colours of an indexed8 bitmap; entries a file does not define stay black.
    std::array<Rgb, 256>& colour_table() { return colours_; }
    const std::array<Rgb, 256>& colour_table() const { return colours_; }
    // The file's own colour table behind colour_table(), where it has one.
    FileTable& file_table() { return file_table_; }
    const FileTable& file_table() const { return file_table_; }

    // Bits per pixel of the source the bitmap was read from (a bitmap file's
    // own depth); defaults to the bits of the pixel format.
    int depth() const { return depth_; }
    void set_depth(int depth) { depth_ = depth; }

    // Colour of pixel (x, y), or k_no_pixel outside the bitmap.
    Rgb pixel(int x, int y) const;

  private:
    MemoryBlock storage_;
    std::uint8_t* row0_ = nullptr;
    std::ptrdiff_t row_step_ = 0;
    int width_ = 0;
    int height_ = 0;
    int depth_ = 0;
    PixelFormat format_ = PixelFormat::bgr24;
    std::array<Rgb, 256> colours_{};
    FileTable file_table_;
};

}  // namespace base
