// SPDX-License-Identifier: GPL-3.0-or-later
// Turning a whole bitmap into a palette and one palette index per pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bitmap.hpp"
#include "base/memory_block.hpp"
#include "platform/memory.hpp"

namespace converter {

// A bitmap's palette and indices, owned (base::IndexedPicture is a view of
// indices for showing them).
struct IndexedBitmap {
    int width = 0;
    int height = 0;
    std::vector<base::Rgb> palette;  // in order of first occurrence in pixel order
    base::MemoryBlock indices;       // width × height bytes in pixel order
    std::uint64_t colours = 0;       // distinct colours of the picture, also beyond 256
};

enum class IndexStatus {
    ok,
    too_many_colours,  // more than 256 distinct colours (counted in colours); nothing else is valid
    out_of_memory,     // the index buffer could not be allocated
};

// Visits the pixels in pixel order (bottom row first, each row left to right),
// collects the distinct colours into the palette as they are met and records
// each pixel's palette index. Colour-table entries that repeat a colour share
// its index. The bitmap is not changed.
IndexStatus index_picture(const base::Bitmap& bitmap, IndexedBitmap& out);

}  // namespace converter
