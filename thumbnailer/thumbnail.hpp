// SPDX-License-Identifier: GPL-3.0-or-later
// Thumbnails of KPAL pictures for file managers: the size that fits a box, the
// thumbnail drawn as the picture's rows arrive, and the PNG file it goes to.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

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

// A thumbnail of `size` drawn from a picture of source.width × source.height
// pixels whose rows arrive one at a time, bottom row first, as libkpal's
// row decoder gives them: each row is sampled as it comes and then let go,
// so the memory is the thumbnail's whatever the picture's size. Pixels no row
// reached stay black.
class Canvas {
  public:
    // The palette as red, green, blue of each of 256 entries (entries the
    // file does not define black). Empty (see made()) when the memory for
    // the thumbnail is lacking.
    Canvas(Size size, Size source, const unsigned char (&palette)[256][3]);
    bool made() const { return pixels_ != nullptr; }
    Size size() const { return size_; }

    // Source row y (0 the top row) has arrived, its first `decoded` indices
    // known: draws the thumbnail rows that sample it. Rows come bottom first.
    void take_row(int y, const std::uint8_t* indices, int decoded);

    // Row y of the thumbnail (0 the top row): red, green, blue a pixel.
    const std::uint8_t* row(int y) const;

  private:
    Size size_;
    Size source_;
    std::array<std::array<std::uint8_t, 3>, 256> colours_{};
    std::unique_ptr<int[]> columns_;  // the source column under each thumbnail column
    std::unique_ptr<std::uint8_t[]> pixels_;
    int next_row_ = 0;  // the lowest thumbnail row not drawn yet
};

// Writes the thumbnail as an 8-bit RGB PNG file at path. The file appears
// only when it is complete; on failure nothing is left at path and an
// earlier file there is untouched.
base::Status write_thumbnail(const Canvas& canvas, const std::string& path);

}  // namespace thumbnailer
