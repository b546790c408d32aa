// Turning a bitmap into a palette and one palette index per pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "format/writer.hpp"
#include "base/bitmap.hpp"
#include "platform/memory.hpp"

namespace converter {

struct IndexedPicture {
    int width = 0;
    int height = 0;
    std::vector<base::Rgb> palette;  // in order of first occurrence in pixel order
    base::MemoryBlock indices;       // width × height bytes in pixel order
};

enum class IndexStatus {
    ok,
    too_many_colours,  // a 257th distinct colour was met; nothing else is valid
    out_of_memory,     // the index buffer could not be allocated
};

// Visits the pixels in pixel order (bottom row first, each row left to right),
// collects the distinct colours into the palette as they are met and records
// each pixel's palette index. One pass; O(1) per pixel.
IndexStatus index_picture(const base::Bitmap& bitmap, IndexedPicture& out);

// The palette of a colour-table (indexed8) bitmap, without an index buffer:
// the bitmap's own bytes serve as the indices, through entry_index.
struct ColourTableIndex {
    std::vector<base::Rgb> palette;      // in order of first occurrence in pixel order
    format::IndexMap entry_index{};          // palette index of each table entry that occurs
    bool one_to_one = true;                  // false when two entries that occur share a colour
};

// Visits the pixels of an indexed8 bitmap in pixel order and fills out. When
// out.one_to_one is false the bitmap's runs are not the picture's runs, and
// index_picture must be used instead.
void index_colour_table(const base::Bitmap& bitmap, ColourTableIndex& out);

}  // namespace converter
