// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the palette library: a picture dithered onto a palette the way
// libimagequant dithers (its remapping with Floyd–Steinberg at level 1.0),
// computed by our own code in bands of rows on the team, with the same bytes
// at any number of threads and on every machine.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "palette/palette.hpp"

namespace palette {

// The palette a picture is dithered onto.
struct DitherPalette {
    std::vector<Rgb> colours;  // 1..256 entries
    // Pixels of the key colour take entry key_index; they take and spread no error.
    std::optional<Rgb> key;
    int key_index = -1;
    std::array<bool, 256> searched{};  // the entries other pixels may take (one at least)
};

struct DitherOptions {
    // One step of k-means on the picture, as libimagequant takes one while
    // it finds where to dither (pictures of at most k_dither_map_pixels):
    // each entry but the key's moves to the mean of the pixels nearest to it.
    bool refine = false;
    // The palette's error as libimagequant measured it when choosing it (its
    // units, 0..1 a channel at its gamma, summed over the channels), for
    // pictures larger than that; negative: measured here.
    double palette_error = -1;
};

// libimagequant first maps pictures up to this size undithered, which tells
// it where colours change (no dithering needed there) and refines the palette.
inline constexpr std::uint64_t k_dither_map_pixels = 2000 * 2000;

// Dithering runs over bands of this many rows, whatever the number of
// threads; each band first runs over the lead rows above it without writing
// them, so that it starts with about the error a single run would carry
// there (its errors start at 0 k_dither_lead_rows rows up, where they make
// no difference any more).
inline constexpr int k_dither_band_rows = 128;
inline constexpr int k_dither_lead_rows = 16;

// The index of every pixel into `palette` (one byte a pixel, top row first),
// dithered. `edges` is the picture's edges map (ContrastMaps), or empty for
// none: it becomes the dither map (for pictures of at most
// k_dither_map_pixels) as libimagequant makes it. With options.refine the
// palette's colours move (never the key's). Runs on the calling thread's
// team; an out-of-memory error when memory is short (the indices may be
// half written then).
base::Status dither_to_indices(Pixels pixels, DitherPalette& palette,
                               std::vector<std::uint8_t>& edges, DitherOptions options,
                               std::uint8_t* indices);

}  // namespace palette
