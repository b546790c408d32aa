// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures whose colours are changed before they are indexed: reduced to at
// most N colours, or mapped onto the palette of a KPAL file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/bitmap.hpp"
#include "base/result.hpp"

namespace converter {

// The palette of a KPAL file (1 to 256 colours, in the file's order). Fails
// when the file cannot be read, is not a KPAL file or holds no colours.
base::Result<std::vector<base::Rgb>> read_palette_file(const std::string& path);

// The largest picture, in pixels, whose colours can be reduced or mapped.
std::uint64_t max_recolour_pixels();

// "picture size W x H is too large to reduce its colours (at most 16384 x 16384 pixels)",
// or nothing when the size fits.
std::optional<std::string> recolour_size_problem(int width, int height);

// The picture reduced to at most `colours` colours, as a 32-bit bitmap.
// Consumes the picture (its memory goes back before the reduced one is made
// whole). Deterministic: the same picture and options give the same colours.
base::Result<base::Bitmap> reduce_picture(base::Bitmap picture, int colours, bool dither);

// The picture mapped onto `palette`, as one palette index a pixel in pixel
// order (bottom row first): every index is a position in `palette` (the first
// of equal entries).
base::Result<base::MemoryBlock> map_picture(base::Bitmap picture,
                                            const std::vector<base::Rgb>& palette, bool dither);

}  // namespace converter
