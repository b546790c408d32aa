// SPDX-License-Identifier: GPL-3.0-or-later
// A picture whose colours were reduced or mapped, as palette indices: the
// palette put in the order a KPAL file keeps, the key colour first, and the
// colours of a picture mapped one by one where that gives the same indices.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/memory_block.hpp"
#include "palette/palette.hpp"

namespace palette {

// Provisional numbers (the bytes of an index block) to palette indices; the
// same type as the KPAL writer's index map.
using IndexMap = std::array<std::uint8_t, 256>;

// A picture whose colours were changed: its palette and one byte a pixel,
// top row first, which `map` turns into palette indices.
struct Recoloured {
    std::vector<Rgb> palette;
    base::MemoryBlock indices;
    IndexMap map{};
};

// A reduction's palette (reduce_to_indices: entries may go unused or repeat a
// colour) put in order of first occurrence in pixel order (the bottom row
// first), the key first: only the colours that pixels use, each once. When two
// entries hold the same colour their bytes are joined in the block itself,
// so that the map stays one to one.
void order_palette(Recoloured& r, int width, int height, std::optional<Rgb> key);

// Moves `key` to index 0 of a palette of distinct colours, or puts it there
// when the palette lacks it, and changes `map` (provisional numbers to
// indices) to match. False when the palette already holds 256 other colours.
bool put_key_first(Rgb key, std::vector<Rgb>& palette, IndexMap& map);

// Where mapping a picture onto `palette` gives every pixel of one colour the
// same index, its colours can be mapped one by one instead of pixel by pixel:
// for each of `colours` (a picture's distinct colours) the index the mapping
// would give its pixels. So it is without dithering, and with dithering when
// every colour is in the palette (there is no error to spread); otherwise
// nothing.
std::optional<std::vector<std::uint8_t>> map_each_colour(std::span<const Rgb> colours,
                                                         std::span<const Rgb> palette, bool dither,
                                                         std::optional<Rgb> key);

}  // namespace palette
