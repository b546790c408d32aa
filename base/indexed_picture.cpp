// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/indexed_picture.hpp"

#include <algorithm>

namespace base {

// Turns palette indices into opaque ARGB pixels for the screen. argb_colours swaps red and blue
// once for each palette entry, so that fill_argb_block needs just one lookup a pixel.
std::array<std::uint32_t, 256> argb_colours(const std::array<Rgb, 256>& palette) {
    std::array<std::uint32_t, 256> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const Rgb c = palette[i];
        const std::uint32_t red = c & 0xFF;
        const std::uint32_t green = (c >> 8) & 0xFF;
        const std::uint32_t blue = (c >> 16) & 0xFF;
        out[i] = 0xFF000000u | (red << 16) | (green << 8) | blue;
    }
    return out;
}

void fill_argb_block(const IndexedPicture& picture, const std::array<std::uint32_t, 256>& colours,
                     int x, int y, int w, int h, std::uint32_t* out, std::size_t pitch) {
    constexpr std::uint32_t k_black = 0xFF000000u;
    for (int r = 0; r < h; ++r) {
        std::uint32_t* dst = out + static_cast<std::size_t>(r) * pitch;
        // With 10 pixels of data in the row and w = 4, x = 8 paints 2 pixels; x = 12 gives -2,
        // clamped to 0, and the block's row is all black.
        const int painted = std::clamp(picture.data_width(y + r) - x, 0, w);
        const std::uint8_t* src = picture.row(y + r) + x;
        int i = 0;
        for (; i < painted; ++i) dst[i] = colours[src[i]];
        for (; i < w; ++i) dst[i] = k_black;
    }
}

}  // namespace base
