// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the palette library: a reduction's palette without dithering,
// brought closer to the picture (k-means) and the picture mapped onto it, in
// bands on the reduction's team.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/result.hpp"
#include "palette/palette.hpp"

namespace palette {

// libimagequant's palette, beside its indices.
struct Quantized {
    std::array<Rgb, 256> colours{};
    unsigned count = 0;
};

// The palette is first refined on the picture (two steps of k-means: each
// entry moves to the mean of the pixels nearest to it), then every pixel
// takes its nearest entry, one index a pixel into `indices`. The key's entry
// (`key_index`, with a key) stays as it is. Runs on a thread whose team is
// started (with_team).
base::Status map_reduced(Pixels pixels, Quantized& q, std::optional<Rgb> key, unsigned key_index,
                         std::uint8_t* indices);

}  // namespace palette
