// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures for the palette library's tests, made from a fixed generator so
// that they are the same on every run and machine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "palette/palette.hpp"

namespace palette_pictures {

using palette::Rgb;

inline Rgb pack(int r, int g, int b) {
    return static_cast<Rgb>(r) | (static_cast<Rgb>(g) << 8) | (static_cast<Rgb>(b) << 16);
}
inline int channel(Rgb c, int ch) { return static_cast<int>((c >> (8 * ch)) & 0xFF); }

// A picture as the functions take it, with the storage beside it.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;
    palette::Pixels view() { return {pixels.data(), width, height}; }
};

// Small fixed generator.
inline std::uint32_t next_random(std::uint64_t& state) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
}

// Ramps under grain: thousands of colours, most of them in runs of one.
inline Picture grainy(int w, int h) {
    Picture p{w, h, {}};
    std::uint64_t state = 5;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int grain = static_cast<int>(next_random(state) % 15) - 7;
            auto level = [&](int v) { return static_cast<Rgb>(std::clamp(v + grain, 0, 255)); };
            p.pixels.push_back(level(x * 255 / w) | level(y * 255 / h) << 8 |
                               level((x * 3 + y) % 256) << 16);
        }
    }
    return p;
}

}  // namespace palette_pictures
