// SPDX-License-Identifier: GPL-3.0-or-later
// Thumbnails of KPAL pictures for file managers: the size that fits a box, the
// pixels sampled for it, and the PNG file they go to.
#pragma once

#include <cstdint>
#include <string>

#include "base/indexed_picture.hpp"
#include "base/result.hpp"

namespace thumbnailer {

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The size of a width × height picture scaled to fit a box of `box` pixels
// each way, keeping its aspect ratio. A picture that fits already keeps its
// size (never scaled up); otherwise the longer side becomes `box` and the
// shorter one is rounded to the nearest pixel, at least 1. All three must be
// at least 1.
Size fit_size(int width, int height, int box);

// The source column (or row) under the centre of output column (or row) i
// when `in` pixels are shown as `out`: floor((i + 0.5) × in / out). Nearest
// neighbour keeps the picture's own colours, which suits palette pictures.
inline int sample_at(int i, int out, int in) {
    return static_cast<int>((std::int64_t{2} * i + 1) * in / (std::int64_t{2} * out));
}

// Writes the picture, sampled down to `size`, as an 8-bit RGB PNG file at
// path. Pixels the picture did not decode are black. The file appears only
// when it is complete; on failure nothing is left at path and an earlier file
// there is untouched.
base::Status write_thumbnail(const base::IndexedPicture& picture, Size size,
                             const std::string& path);

}  // namespace thumbnailer
