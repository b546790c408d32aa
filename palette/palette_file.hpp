// SPDX-License-Identifier: GPL-3.0-or-later
// Palette files of other tools, read and written: GIMP palettes (.gpl),
// JASC-PAL and RIFF palettes (.pal), hex lists (.hex, Paint.NET's .txt) and
// Adobe colour tables (.act). Reading goes by content, never by name; writing
// by the name's extension.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "palette/palette.hpp"

namespace palette {

enum class FileKind {
    gimp,  // "GIMP Palette", then "R G B name" lines
    jasc,  // "JASC-PAL", "0100", the count, then "R G B" lines
    riff,  // RIFF "PAL " with a "data" chunk holding a LOGPALETTE
    hex,   // one RRGGBB (or #RRGGBB, or AARRGGBB as Paint.NET writes) a line
    act,   // 256 R, G, B triplets; 772 bytes add a big-endian count and transparent index
};

// The most colours a palette file may hold for this program.
inline constexpr std::size_t k_max_file_colours = 256;

// What the bytes are, when they are one of the kinds above; nothing when
// they are not (a picture, say). The text kinds are known by their first
// line, RIFF by its header, a hex list by its first line that is neither
// blank nor a comment, an Adobe table by its size (768 or 772 bytes) when no
// picture signature starts it.
std::optional<FileKind> recognise(std::span<const std::uint8_t> bytes);

// The colours of a palette file of the given kind, 1 to 256 in the file's
// order (repeats kept), or the one-line reason it is malformed, naming the
// line ("line 7: ...") or the byte ("byte 770: ...") where it goes wrong.
using ReadResult = base::Result<std::vector<Rgb>>;
ReadResult read_palette(FileKind kind, std::span<const std::uint8_t> bytes);

// The kind that a file name's extension asks for: .gpl, .pal (JASC), .hex,
// .act, in any case. Nothing for any other name.
std::optional<FileKind> kind_for_name(const std::string& path);

// The bytes of a palette file of that kind holding `colours` (1 to 256).
// `name` is the palette's name where the format has one (GIMP); with
// `transparent`, an Adobe table marks that index transparent.
std::vector<std::uint8_t> write_palette(FileKind kind, std::span<const Rgb> colours,
                                        const std::string& name,
                                        std::optional<int> transparent = std::nullopt);

// "GIMP palette", "JASC-PAL", ...: for messages.
const char* kind_name(FileKind kind);

// A palette file read by its content: when the bytes are one of the kinds
// above (recognise), its colours as read_palette gives them, or the reason
// led by the kind ("GIMP palette, line 7: ..."); nothing when they are none
// of these kinds (a picture, a KPAL file).
std::optional<ReadResult> read_recognised(std::span<const std::uint8_t> bytes);

// Whether a palette can be saved under this name: one that kind_for_name
// knows, or .kpal in any case (a picture of 1 × N pixels, which the caller
// writes).
bool palette_file_name_known(const std::string& path);

// The palette's name for formats that have one: "sprites" for "art/sprites.gpl".
std::string palette_name(const std::string& path);

// The bytes of the palette file that the name's extension asks for
// (kind_for_name), named after it (palette_name); nothing for another name.
std::optional<std::vector<std::uint8_t>> palette_file_for_name(const std::string& path,
                                                               std::span<const Rgb> colours,
                                                               std::optional<int> transparent);

}  // namespace palette
