// SPDX-License-Identifier: GPL-3.0-or-later
// kpal-export: KPAL files out again, as indexed PNG files or as C headers for
// small machines.
#pragma once

#include <cstdint>
#include <optional>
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
// colours in their order and count, its pixels the same indices; with a
// transparent index, a tRNS chunk that makes that entry alone transparent.
// The path "-" is standard output. Returns the bytes written.
base::Result<std::uint64_t> write_png(const Picture& picture, std::optional<int> transparent,
                                      const std::string& path);

// Writes the picture as a C header defining NAME_WIDTH, NAME_HEIGHT,
// NAME_COLOURS, NAME_BITS, NAME_palette (red, green, blue bytes, or one
// RGB565 value an entry) and NAME_pixels (rows top first, each packed as
// pack_row does and starting on a byte). source names the KPAL file in the
// header's first comment. The path "-" is standard output.
base::Status write_c_header(const Picture& picture, const std::string& name, bool rgb565,
                            const std::string& source, const std::string& path);

// A C header above k_c_header_warning bytes comes with a warning; one above
// k_c_header_limit is refused unless --force: C compilers fail on arrays far
// smaller, and a KPAL file of a few hundred bytes can declare a picture whose
// header takes gigabytes.
inline constexpr std::uint64_t k_c_header_warning = std::uint64_t{64} << 20;
inline constexpr std::uint64_t k_c_header_limit = std::uint64_t{1} << 30;

// The bytes write_c_header writes for a picture of this size and this many
// colours, with this name and source.
std::uint64_t c_header_size(int width, int height, int colours, const std::string& name,
                            bool rgb565, const std::string& source);

enum class HeaderSize {
    fine,
    large,    // above k_c_header_warning: written, with a warning
    refused,  // above k_c_header_limit without --force
};
HeaderSize judge_c_header(std::uint64_t bytes, bool force);

}  // namespace exporter
