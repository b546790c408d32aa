// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the palette library: libimagequant's colour space and its contrast
// maps of a picture, made by our own code on the team, in the float
// arithmetic libimagequant uses, so that the maps come out as its own do. The
// noise map weighs colours for counting them (noisy areas need less
// precision), the edges map tells dithering where it shows (flat areas) and
// where it only frays edges or adds to noise.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "palette/palette.hpp"
#include "palette/pixels.hpp"

namespace palette {

// A colour as libimagequant works with it: premultiplied alpha, each channel
// 0..1 at its internal gamma (0.5499, from sRGB input taken as gamma 0.45455).
// Our pixels are opaque, key pixels fully transparent (all four 0).
struct FColour {
    float a, r, g, b;
};

// Channel value of each level 0..255: (level / 255) ^ (0.5499 / 0.45455).
extern const float k_level_values[256];

inline FColour to_f(Rgb c) {
    return {1.0f, k_level_values[red(c)], k_level_values[green(c)], k_level_values[blue(c)]};
}

// The level of a channel value (at least 0), rounded down as libimagequant
// rounds its palette back to levels: 256 × value ^ (0.45455 / 0.5499),
// at most 255. A table, not pow(), so that every machine gives the same.
int level_of(float value);

// One byte a pixel each, top row first, as libimagequant makes them.
struct ContrastMaps {
    std::vector<std::uint8_t> noise;  // importance for counting: 80 (noisy) .. 255 (flat)
    std::vector<std::uint8_t> edges;  // the dither map: 0 on edges and noise .. 255 flat
};

// Both left empty where libimagequant makes none (narrower or lower than 4
// pixels, or 3 × pixels above 2^26). Pixels of the key colour, when one is
// given, count as transparent. Above 2^22 pixels libimagequant's maps take
// each row's contrast from the row below it, across only (its row-by-row
// conversion shows through), and so do these. Every pass runs over bands of rows on the
// calling thread's team; the maps do not depend on its size. An
// out-of-memory error (never an exception) when memory is short, the maps
// left empty then.
base::Status make_contrast_maps(Pixels pixels, std::optional<Rgb> key, ContrastMaps& maps);

}  // namespace palette
