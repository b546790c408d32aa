// SPDX-License-Identifier: GPL-3.0-or-later
// The converter's pictures whose colours are changed before they are
// indexed: a decoded picture, or the colours an index sink gave up, reduced
// to at most N colours or mapped onto a given palette by the palette library,
// and written as a KPAL file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/bitmap.hpp"
#include "base/memory_block.hpp"
#include "base/result.hpp"
#include "format-cpp/writer.hpp"
#include "palette/recoloured.hpp"

namespace palette {
class SharedPalette;
}

namespace converter {

// A picture whose colours were changed: its palette and one byte a pixel,
// top row first, which `map` turns into palette indices.
using Recoloured = palette::Recoloured;

// The largest picture, in pixels, whose colours can be reduced or mapped.
std::uint64_t max_recolour_pixels();

// "picture size W x H is too large to reduce its colours (at most 16384 x 16384 pixels)",
// or nothing when the size fits.
std::optional<std::string> recolour_size_problem(int width, int height);

// The picture reduced to at most `colours` colours (with a key colour, see
// palette::ReduceOptions): libimagequant's palette and indices as they are,
// the palette put once in order of first occurrence in pixel order (the key
// first), the colours no pixel uses left out. Consumes the picture (its
// memory goes back before the colours are worked on). Deterministic: the same
// picture and options give the same result.
base::Result<Recoloured> reduce_picture(base::Bitmap picture, int colours, bool dither,
                                        std::optional<base::Rgb> key = std::nullopt);

// The picture mapped onto `palette`, which it keeps as it is: every index is
// a position in `palette` (the first of equal entries). Pixels of the key
// colour take its first entry exactly.
base::Result<Recoloured> map_picture(base::Bitmap picture, const std::vector<base::Rgb>& palette,
                                     bool dither, std::optional<base::Rgb> key = std::nullopt);

// The same two for a picture already held as colours, one RGB value a pixel
// (red in bits 0-7), top row first, width × height of them (IndexSink's
// take_colours), which they consume.
base::Result<Recoloured> reduce_colours(base::MemoryBlock colours, int width, int height, int count,
                                        bool dither, std::optional<base::Rgb> key);
base::Result<Recoloured> map_colours(base::MemoryBlock colours, int width, int height,
                                     const std::vector<base::Rgb>& palette, bool dither,
                                     std::optional<base::Rgb> key);

// Writes the KPAL file of a picture whose colours were changed; false when
// no KPAL file can hold it.
[[nodiscard]] bool write_recoloured(format::ByteSink& sink, const Recoloured& picture, int width,
                                    int height);

// A picture's colours for a palette shared by several: added to `shared`.
base::Status add_to_shared(base::Bitmap picture, palette::SharedPalette& shared);

}  // namespace converter
