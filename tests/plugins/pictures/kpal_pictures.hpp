// SPDX-License-Identifier: GPL-3.0-or-later
// The KPAL pictures the plug-in tests hand to other programs' loaders, made
// with libkpal, and what libkpal itself makes of each.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "format/kpal.h"

namespace plugin_test {

using Bytes = std::vector<std::uint8_t>;

struct KpalPicture {
    std::string name;  // also a file name: letters, digits and '_'
    Bytes bytes;
};
inline void PrintTo(const KpalPicture& p, std::ostream* os) { *os << p.name; }

// Files as the writer makes them: one pixel, runs across rows, raw data, 256
// colours (stored count 0), odd widths, files larger than a 64 KiB read, a
// picture of more than 4 MiB of RGB.
std::vector<KpalPicture> well_formed_pictures();
// Files a reader must take the way libkpal takes them: cut short in the
// pixel data, odd encodings and counts, indices beyond the palette, pixel
// data inside the header, bytes after the picture.
std::vector<KpalPicture> damaged_pictures();
// Files that hold no picture: not KPAL, impossible sizes, nothing at all.
std::vector<KpalPicture> refused_pictures();

// What libkpal's whole-file decoder makes of a file.
struct Decoded {
    kpal_status status = KPAL_OK;
    kpal_info info{};
    Bytes indices;  // top row first; pixels not reached are index 0
    // Red, green, blue a pixel, top row first. The pixels the data did not
    // reach are black when `unreached_black`, else palette entry 0.
    Bytes rgb(bool unreached_black) const;
};
Decoded decode_with_libkpal(const Bytes& file);

// libkpal's bytes for a palette (red, green, blue a colour) and indices (top
// row first).
Bytes encode_with_libkpal(int width, int height, const Bytes& palette, const Bytes& indices);
// libkpal's bytes for an RGB picture of at most 256 colours (top row first).
Bytes encode_rgb_with_libkpal(int width, int height, const Bytes& rgb);

// The first position where two RGB pictures of width × height differ, as
// "(x, y): RRGGBB, not RRGGBB", or an empty string when they are equal.
std::string first_difference(int width, const Bytes& got, const Bytes& expected);

// True when every plug-in must be tested (KPAL_PLUGINS_REQUIRED=1, as in CI):
// a test whose program is missing then fails instead of skipping.
bool plugins_required();

}  // namespace plugin_test
