// SPDX-License-Identifier: GPL-3.0-or-later
// Builds small TGA files in memory for tests.
#pragma once

#include <cstdint>
#include <vector>

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

// The 18-byte header and what follows it. Every field is written as given, so
// that tests can also build files that contradict themselves.
struct TgaHeader {
    std::uint8_t id_length = 0;
    std::uint8_t map_type = 0;
    std::uint8_t image_type = 2;
    std::uint16_t map_first = 0;
    std::uint16_t map_length = 0;
    std::uint8_t map_bits = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t depth = 24;
    std::uint8_t descriptor = 0;
};

// Header, then id_length bytes of image ID and the colour map (filled with
// 0xEE so that reading them as pixels shows), then body as given.
Bytes make_tga(const TgaHeader& header, const Bytes& body);

// One stored pixel value of `depth` bits for the colour red, green, blue:
// 15 and 16 bits the top 5 bits of each channel, blue lowest (16 bits with
// the attribute bit set); 24 bits blue, green, red; 32 bits blue, green, red,
// alpha 0x80.
Bytes tga_value(std::uint32_t rgb, int depth);

}  // namespace testing_support
