// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/bitmap.hpp"

#include <cstdint>
#include <cstdio>

#include "base/limits.hpp"

namespace base {

// Computes the storage a bitmap needs and turns its stored pixels into Rgb values. The size path
// runs from bytes_per_pixel through default_stride to block_size, with a stride of 0 carrying
// overflow between the last two. Colours come out either one at a time through pixel, which checks
// its coordinates, or in runs through rgb_row, which leaves the range to its caller.
int bytes_per_pixel(PixelFormat format) {
    switch (format) {
        case PixelFormat::bgr24:
            return 3;
        case PixelFormat::bgrx32:
            return 4;
        case PixelFormat::indexed8:
            return 1;
    }
    return 4;
}

// out is indexed by x itself, not by x - from, so separate ranges of one row can fill the same
// buffer.
void rgb_row(const std::uint8_t* row, PixelFormat format, const std::array<Rgb, 256>& table,
             int from, int to, Rgb* out) {
    switch (format) {
        case PixelFormat::bgr24:
            for (int x = from; x < to; ++x)
                out[x] = rgb_at(row + 3 * static_cast<std::ptrdiff_t>(x));
            break;
        case PixelFormat::bgrx32:
            for (int x = from; x < to; ++x)
                out[x] = rgb_at(row + 4 * static_cast<std::ptrdiff_t>(x));
            break;
        case PixelFormat::indexed8:
            for (int x = from; x < to; ++x) out[x] = table[row[x]] & 0xFFFFFFu;
            break;
    }
}

std::size_t default_stride(int width, PixelFormat format) {
    const auto bytes = checked_size(static_cast<std::size_t>(width), bytes_per_pixel(format));
    // Keeps the + 3 below from wrapping round.
    if (!bytes || *bytes > SIZE_MAX - 3) return 0;
    // Five bgr24 pixels take 15 bytes: 15 + 3 = 18, and clearing the low two bits gives 16.
    return (*bytes + 3) & ~std::size_t{3};
}

Result<std::size_t> Bitmap::block_size(int width, int height, PixelFormat format) {
    if (!size_fits(width, height))
        return make_error(ErrorKind::too_large, size_outside_limits(width, height));
    const std::size_t stride = default_stride(width, format);
    const auto total = checked_size(stride, static_cast<std::size_t>(height));
    // A zero stride needs its own test, since 0 times the height passes checked_size as a valid
    // total of 0.
    if (stride == 0 || !total) return make_error(ErrorKind::too_large, "picture too large");
    return *total;
}

Bitmap Bitmap::adopt(MemoryBlock storage, std::uint8_t* row0, std::ptrdiff_t row_step, int width,
                     int height, PixelFormat format) {
    Bitmap b;
    b.storage_ = std::move(storage);
    b.row0_ = row0;
    b.row_step_ = row_step;
    b.width_ = width;
    b.height_ = height;
    b.format_ = format;
    b.depth_ = bytes_per_pixel(format) * 8;
    return b;
}

Rgb Bitmap::pixel(int x, int y) const {
    // Must come before row(y), which does no checking of its own.
    if (empty() || x < 0 || y < 0 || x >= width_ || y >= height_) return k_no_pixel;
    const std::uint8_t* p = row(y);
    switch (format_) {
        case PixelFormat::bgr24:
            p += 3 * x;
            return rgb(p[2], p[1], p[0]);
        case PixelFormat::bgrx32:
            p += 4 * x;
            return rgb(p[2], p[1], p[0]);
        case PixelFormat::indexed8:
            return colours_[p[x]];
    }
    return k_no_pixel;
}

std::string size_outside_limits(long long width, long long height) {
    return "picture size " + std::to_string(width) + " x " + std::to_string(height) +
           " is outside 1 to " + std::to_string(k_max_dimension);
}

std::string colour_text(Rgb c) {
    char text[8];
    // Red sits in the low byte, so it is printed first: 0x0000FF gives "FF0000".
    std::snprintf(text, sizeof text, "%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    return text;
}

}  // namespace base
