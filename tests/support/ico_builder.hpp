// SPDX-License-Identifier: GPL-3.0-or-later
// Builds small icon files in memory for tests.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/bmp_builder.hpp"

namespace testing_support {

// One image of an icon file: its bytes and what the directory says of it.
struct IconImage {
    Bytes data;
    int width = 0;  // directory fields; 256 is written as 0
    int height = 0;
    int bits = 0;
    std::optional<std::uint32_t> size;  // bytes the directory claims; data.size() unless given
    std::optional<std::uint32_t>
        offset;  // where the directory says it is; its real place unless given
};

// Header (reserved 0, the type, the count), directory, then the images in order.
Bytes make_ico(const std::vector<IconImage>& images, std::uint16_t type = 1);

// The DIB of an icon image: a 40-byte header whose height counts the colour
// and the AND-mask rows, the colour table (its length in the header when it
// is not 2^bits), the colour rows (values as
// pack_rows takes them) and an AND mask with every bit set to mask_bit.
Bytes make_icon_dib(int width, int height, int bits, const std::vector<std::uint32_t>& values,
                    const std::vector<Rgb>& palette = {}, bool mask_bit = false);

// A PNG file of the given colours (row 0 first), RGB or, with alpha, RGBA
// with every pixel's alpha set to alpha_value.
Bytes make_png(int width, int height, const std::vector<Rgb>& pixels, bool alpha = false,
               std::uint8_t alpha_value = 255);

}  // namespace testing_support
