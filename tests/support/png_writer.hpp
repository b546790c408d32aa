// SPDX-License-Identifier: GPL-3.0-or-later
// Writes small PNG files in memory for tests (through libpng), and finds the
// chunks of a PNG file so that tests can damage them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

// A picture as PNG stores it. samples holds width × height × channels samples
// (1 grey, 2 grey + alpha, 3 RGB, 4 RGBA, 1 palette index), row 0 (the top)
// first, each below 2^bit_depth.
struct PngPicture {
    int width = 1;
    int height = 1;
    int colour_type = 2;  // 0, 2, 3, 4 or 6
    int bit_depth = 8;
    bool interlaced = false;
    std::vector<std::uint16_t> samples;
    std::vector<std::uint32_t> palette;       // colour type 3: red bits 0-7, green 8-15, blue 16-23
    std::vector<std::uint8_t> palette_alpha;  // colour type 3: a tRNS chunk of these alphas
    std::vector<std::uint16_t>
        transparent;  // colour types 0 and 2: a tRNS chunk for this grey / RGB
};

int png_channels(int colour_type);

// The PNG file, or an empty vector when libpng refuses the picture.
Bytes write_png(const PngPicture& picture);

struct PngChunk {
    std::size_t offset = 0;  // of the length field
    std::uint32_t length = 0;
    std::string type;
};

// The chunks after the signature, as far as they are wholly in the file.
std::vector<PngChunk> png_chunks(const Bytes& file);

}  // namespace testing_support
