// Turning a bitmap into a palette and one palette index per pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/bitmap.hpp"
#include "platform/memory.hpp"

namespace converter {

struct IndexedPicture {
    int width = 0;
    int height = 0;
    std::vector<platform::Rgb> palette;  // in order of first occurrence in pixel order
    platform::MemoryBlock indices;       // width × height bytes in pixel order
};

enum class IndexStatus {
    ok,
    too_many_colours,  // a 257th distinct colour was met; nothing else is valid
    out_of_memory,     // the index buffer could not be allocated
};

// Visits the pixels in pixel order (bottom row first, each row left to right),
// collects the distinct colours into the palette as they are met and records
// each pixel's palette index. One pass; O(1) per pixel.
IndexStatus index_picture(const platform::Bitmap& bitmap, IndexedPicture& out);

}  // namespace converter
