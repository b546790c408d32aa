// SPDX-License-Identifier: GPL-3.0-or-later
// kpal-export: KPAL files out again, as indexed PNG files or as C headers for
// small machines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/indexed_picture.hpp"
#include "base/result.hpp"

namespace exporter {

inline constexpr int k_exit_written = 0;  // every file was exported (also --help, --version)
inline constexpr int k_exit_failed = 1;   // at least one file was not
inline constexpr int k_exit_usage = 2;    // the command line cannot be taken

int run(const std::vector<std::string>& args);

// A picture to export: every row holds data, and every index is below colours.
struct Picture {
    base::IndexedPicture view;
    int colours = 0;
};

// The fewest bits of 1, 2, 4 and 8 that hold an index below colours.
int index_bits(int colours);

// Packs width indices at bits bits each, most significant bits first, into
// (width × bits + 7) / 8 bytes; the bits after the last pixel are 0.
void pack_row(const std::uint8_t* indices, int width, int bits, std::uint8_t* out);

// Writes the picture as a PNG of colour type 3: its palette the picture's
// colours in their order and count, its pixels the same indices.
base::Status write_png(const Picture& picture, const std::string& path);

// Writes the picture as a C header defining NAME_WIDTH, NAME_HEIGHT,
// NAME_COLOURS, NAME_BITS, NAME_palette (red, green, blue bytes, or one
// RGB565 value an entry) and NAME_pixels (rows top first, each packed as
// pack_row does and starting on a byte). source names the KPAL file in the
// header's first comment.
base::Status write_c_header(const Picture& picture, const std::string& name, bool rgb565,
                            const std::string& source, const std::string& path);

}  // namespace exporter
