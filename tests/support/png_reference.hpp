// SPDX-License-Identifier: GPL-3.0-or-later
// Reads reference renderings (PNG) into RGBA for comparisons in tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // 4 bytes a pixel, row 0 (top) first
    std::uint32_t rgb(int x, int y) const {
        const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
        return p[0] | (p[1] << 8) | (p[2] << 16);
    }
};

// False when the file cannot be read as a PNG.
bool read_png_rgba(const std::string& path, RgbaImage& out);

}  // namespace testing_support
