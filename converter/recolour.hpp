// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures whose colours are changed before they are indexed: reduced to at
// most N colours, or mapped onto a given palette; palette files read and
// written; the key colour of --transparent put first.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bitmap.hpp"
#include "base/memory_block.hpp"
#include "base/result.hpp"
#include "format-cpp/writer.hpp"

namespace palette {
class SharedPalette;
}

namespace converter {

// The colours of a palette file, 1 to 256 in the file's order, recognised by
// its content: a KPAL file's palette; a GIMP, JASC-PAL or RIFF palette, a hex
// list or an Adobe colour table (palette/palette_file.hpp); else
// any picture the converter reads, its colours in order of first occurrence.
// Fails, with a reason that names the line or byte at fault, when the file
// cannot be read, is malformed, or is a picture of more than 256 colours.
base::Result<std::vector<base::Rgb>> read_palette_file(const std::string& path);

// Whether --save-palette can write a file of this name: .gpl, .pal, .hex,
// .act or .kpal, in any case.
bool palette_file_name_known(const std::string& path);

// Writes the palette in the format that the name's extension asks for (.kpal:
// a picture of 1 × N pixels, one of each colour in order). `transparent`
// marks an index as transparent where the format can say so (.act).
base::Status write_palette_file(const std::string& path, std::span<const base::Rgb> palette,
                                std::optional<int> transparent);

// Moves `key` to index 0 of a palette of distinct colours, or puts it there
// when the palette lacks it, and changes `map` (provisional numbers to
// indices) to match. False when the palette already holds 256 other colours.
bool put_key_first(base::Rgb key, std::vector<base::Rgb>& palette, format::IndexMap& map);

// The largest picture, in pixels, whose colours can be reduced or mapped.
std::uint64_t max_recolour_pixels();

// "picture size W x H is too large to reduce its colours (at most 16384 x 16384 pixels)",
// or nothing when the size fits.
std::optional<std::string> recolour_size_problem(int width, int height);

// A picture whose colours were changed: its palette and one byte a pixel,
// top row first, which `map` turns into palette indices.
struct Recoloured {
    std::vector<base::Rgb> palette;
    base::MemoryBlock indices;
    format::IndexMap map{};
};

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

// Where mapping a picture onto `palette` gives every pixel of one colour the
// same index, its colours can be mapped one by one instead of pixel by pixel:
// for each of `colours` (a picture's distinct colours) the index map_picture
// would give its pixels. So it is without dithering, and with dithering when
// every colour is in the palette (there is no error to spread); otherwise
// nothing.
std::optional<std::vector<std::uint8_t>> map_each_colour(std::span<const base::Rgb> colours,
                                                         const std::vector<base::Rgb>& palette,
                                                         bool dither, std::optional<base::Rgb> key);

// Writes the KPAL file of a picture whose colours were changed; false when
// no KPAL file can hold it.
[[nodiscard]] bool write_recoloured(format::ByteSink& sink, const Recoloured& picture, int width,
                                    int height);

// A picture's colours for a palette shared by several: added to `shared`.
base::Status add_to_shared(base::Bitmap picture, palette::SharedPalette& shared);

}  // namespace converter
