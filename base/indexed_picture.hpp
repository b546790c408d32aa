// SPDX-License-Identifier: GPL-3.0-or-later
// A picture held as one palette index a pixel: what the viewer shows and the
// thumbnailer samples, whatever file it came from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/bitmap.hpp"

namespace base {

// A view of indices owned elsewhere. Row y (0 at the top) starts at
// top_row + y × stride; stride may be negative (rows kept bottom up). Data may
// end early: the rows hold data from the bottom up, data_rows of them, the
// topmost of which holds data in its first last_row_width pixels. Pixels
// without data show black, and so do indices the palette does not define.
struct IndexedPicture {
    int width = 0;
    int height = 0;
    const std::uint8_t* top_row = nullptr;
    std::ptrdiff_t stride = 0;
    std::array<Rgb, 256> palette{};
    int data_rows = 0;
    int last_row_width = 0;

    const std::uint8_t* row(int y) const {
        return top_row + static_cast<std::ptrdiff_t>(y) * stride;
    }
    // How many pixels of row y, from the left, hold data.
    int data_width(int y) const {
        const int from_bottom = height - 1 - y;
        if (from_bottom < data_rows - 1) return width;
        return from_bottom == data_rows - 1 ? last_row_width : 0;
    }
    // The colour of pixel (x, y), black where there are no data.
    Rgb colour(int x, int y) const { return x < data_width(y) ? palette[row(y)[x]] : 0; }
};

// The palette as 32-bit ARGB screen pixels (alpha 0xFF).
std::array<std::uint32_t, 256> argb_colours(const std::array<Rgb, 256>& palette);

// Writes the block of the picture with its top-left corner at column x, row y,
// width w and height h, as ARGB pixels: row r of the block starts at
// out + r × pitch (pitch in pixels). The block must lie inside the picture.
void fill_argb_block(const IndexedPicture& picture, const std::array<std::uint32_t, 256>& colours,
                     int x, int y, int w, int h, std::uint32_t* out, std::size_t pitch);

}  // namespace base
