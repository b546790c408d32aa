// SPDX-License-Identifier: GPL-3.0-or-later
// The converter's palette files: the palette that --palette FILE names, read
// from a palette file or a picture, and the palette --save-palette FILE writes.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bitmap.hpp"
#include "base/result.hpp"

namespace converter {

// The colours of a palette file, 1 to 256 in the file's order, recognised by
// its content: a KPAL file's palette; a GIMP, JASC-PAL or RIFF palette, a hex
// list or an Adobe colour table (palette/palette_file.hpp); else
// any picture the converter reads, its colours in order of first occurrence.
// Fails, with a reason that names the line or byte at fault, when the file
// cannot be read, is malformed, or is a picture of more than 256 colours.
base::Result<std::vector<base::Rgb>> read_palette_file(const std::string& path);

// Writes the palette in the format that the name's extension asks for (.kpal:
// a picture of 1 × N pixels, one of each colour in order), of the names that
// palette::palette_file_name_known accepts. `transparent` marks an index as
// transparent where the format can say so (.act).
base::Status write_palette_file(const std::string& path, std::span<const base::Rgb> palette,
                                std::optional<int> transparent);

}  // namespace converter
