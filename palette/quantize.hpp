// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the palette library: libimagequant's palette for a picture and the
// picture's index a pixel on it.
#pragma once

#include "base/result.hpp"
#include "palette/palette.hpp"
#include "palette/refine.hpp"

namespace palette {

// libimagequant's palette for the picture (at its speed 4, of at most
// options.colours entries, 2 or more), then the picture mapped onto it, one
// index a pixel into `indices` (width × height, top row first): dithered as
// libimagequant remaps (dither_to_indices), else refined and mapped by
// map_reduced. The pixels are left as they were. Runs on the reduction team
// (with_team), with libimagequant's memory reserve held.
base::Status quantize(Pixels pixels, ReduceOptions options, unsigned char* indices, Quantized& q);

}  // namespace palette
