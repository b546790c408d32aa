// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the palette library: a picture's colours counted on every thread of
// the team, each pixel weighed as libimagequant weighs it, and handed to
// libimagequant as the histogram it would have made of the picture itself.
#pragma once

#include <libimagequant.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "palette/palette.hpp"

namespace palette {

// One colour as libimagequant sees it (R, G, B, A in memory: an opaque
// colour with alpha 255, the key colour as 0, fully transparent), where it
// first occurs (its first pixel, top row first) and the sum of its pixels'
// weights.
struct CountedColour {
    std::uint32_t colour;
    std::uint32_t first;
    std::uint64_t weight;
};

// How libimagequant counts: the low `ignorebits` bits of every channel given
// up (the top bits repeated in their place), and one more bit given up
// whenever the colours are more than `max_colours`.
struct CountRules {
    int ignorebits = 0;
    std::size_t max_colours = 0;
};

// libimagequant's rules for its settings (speed and posterization).
CountRules count_rules(const liq_attr* attr);

// The picture's colours in order of first occurrence, each pixel weighing
// its byte of `importance` (one a pixel, top row first; 255 each when null)
// and a key pixel 2000, as libimagequant weighs them. Counted in a fixed
// number of parts of the colour values, a thread a part at a time, so the
// answer is the same with any team. rules.ignorebits grows as the colours
// need. Allocates as it counts: out of memory is a failure.
base::Status count_colours(Pixels pixels, std::optional<Rgb> key, const std::uint8_t* importance,
                           CountRules& rules, std::vector<CountedColour>& colours);

// The colours into an empty histogram of libimagequant's, so that it holds
// what libimagequant's own count of the picture (width × height pixels,
// counted with `ignorebits`) would have given: the same weights, each capped
// at a tenth of the picture as libimagequant caps them, and the same order.
base::Status add_counted(liq_histogram* histogram, const liq_attr* attr,
                         std::span<const CountedColour> colours, Pixels pixels, int ignorebits);

}  // namespace palette
