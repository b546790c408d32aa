// SPDX-License-Identifier: GPL-3.0-or-later
// Animated GIF files made in a test: each frame covers the whole screen and
// replaces the one before, its pixels indices into one global table of at
// most 128 colours. The image data are stored without compression (a code of
// 8 bits a pixel, the table cleared before the codes would grow), which
// every decoder reads as it reads compressed data.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/bitmap.hpp"

namespace testing_support {

inline void put_u16(std::vector<std::uint8_t>& out, int value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// frames: each width × height indices, row 0 first.
inline std::vector<std::uint8_t> make_animated_gif(
    int width, int height, const std::vector<base::Rgb>& colours,
    const std::vector<std::vector<std::uint8_t>>& frames) {
    std::vector<std::uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    put_u16(out, width);
    put_u16(out, height);
    out.push_back(0xF6);  // a global table of 128 entries
    out.push_back(0);
    out.push_back(0);
    for (std::size_t i = 0; i < 128; ++i) {
        const base::Rgb c = i < colours.size() ? colours[i] : 0;
        for (int shift : {0, 8, 16}) out.push_back(static_cast<std::uint8_t>(c >> shift));
    }
    constexpr std::uint8_t k_clear = 0x80, k_end = 0x81;
    for (const auto& pixels : frames) {
        out.push_back(0x2C);
        put_u16(out, 0);
        put_u16(out, 0);
        put_u16(out, width);
        put_u16(out, height);
        out.push_back(0);
        out.push_back(7);  // the smallest code: 8 bits wide from the start
        std::vector<std::uint8_t> codes;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            if (i % 100 == 0) codes.push_back(k_clear);
            codes.push_back(pixels[i]);
        }
        codes.push_back(k_end);
        for (std::size_t at = 0; at < codes.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, codes.size() - at);
            out.push_back(static_cast<std::uint8_t>(n));
            out.insert(out.end(), codes.begin() + static_cast<std::ptrdiff_t>(at),
                       codes.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        out.push_back(0);
    }
    out.push_back(0x3B);
    return out;
}

}  // namespace testing_support
