// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the palette library: a picture, or some of its rows, mapped onto a
// palette, nearest colours only; dithered, the picture goes through
// dither_to_indices (dither.hpp). The public entries are map_to_palette and
// map_to_indices (palette.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "palette/nearest.hpp"
#include "palette/palette.hpp"

namespace palette {

// Where the mapping puts its answers: one palette index a pixel (top row
// first) when `indices` is given, else each pixel's new colour in place. A
// key pixel takes the key's first entry.
struct Mapping {
    std::span<const Rgb> palette;
    std::optional<Rgb> key;
    int key_index = -1;
    std::uint8_t* indices = nullptr;

    int index_of(Nearest& nearest, Rgb c) const {
        return key && c == *key ? key_index : nearest.find(c);
    }
    void put(Pixels pixels, std::size_t i, int index) const {
        if (indices) {
            indices[i] = static_cast<std::uint8_t>(index);
        } else {
            pixels.data[i] = palette[static_cast<std::size_t>(index)];
        }
    }
};

// Rows [first, end) of the picture.
struct Rows {
    int first;
    int end;
};

// Every pixel of the rows takes its nearest entry.
void map_nearest(Pixels pixels, const Mapping& m, Nearest& nearest, Rows rows);

}  // namespace palette
