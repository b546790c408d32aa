// Builds small bitmap files in memory for tests.
#pragma once

#include <cstdint>
#include <vector>

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;
using Rgb = std::uint32_t;  // red bits 0-7, green 8-15, blue 16-23

// A 24-bit BI_RGB bitmap file (BITMAPINFOHEADER). pixels holds width × height
// colours, row 0 (the top row) first. Rows are stored bottom-up unless top_down.
Bytes make_bmp24(int width, int height, const std::vector<Rgb>& pixels, bool top_down = false);

// An 8-bit BI_RGB palette bitmap file; indices row 0 first, palette as given.
Bytes make_bmp8(int width, int height, const std::vector<std::uint8_t>& indices,
                const std::vector<Rgb>& palette, bool top_down = false);

}  // namespace testing_support
