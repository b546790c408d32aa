// SPDX-License-Identifier: GPL-3.0-or-later
// A KPAL picture drawn as a thumbnail: read piece by piece through libkpal's
// pull reader, never held whole, and sampled with nearest neighbour
// into 32-bit pixels. No Windows call here; the COM object gives the bytes and
// the bitmap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kpal.h"

namespace kpal_thumbnail {

struct Size {
    int width = 0;
    int height = 0;
};

// The size of a width × height picture scaled so that its longer side is
// `box` pixels, up or down, the aspect ratio kept (the shorter side rounded to
// the nearest pixel, at least 1).
Size fit_box(int width, int height, int box);

// The source column (or row) under the centre of output column (or row) i
// when `in` pixels are shown as `out`: floor((i + 0.5) × in / out).
inline int sample_at(int i, int out, int in) {
    return static_cast<int>((std::int64_t{2} * i + 1) * in / (std::int64_t{2} * out));
}

// Where the file's bytes come from.
class ByteSource {
  public:
    // Up to size bytes into buffer: how many (0 at the end), or -1 when the
    // source fails.
    virtual std::ptrdiff_t read(unsigned char* buffer, std::size_t size) = 0;

  protected:
    ~ByteSource() = default;
};

// Reads one file through libkpal's pull reader: first the header, then the
// picture into a bitmap.
class ThumbnailReader {
  public:
    explicit ThumbnailReader(ByteSource& source);

    // KPAL_OK once size and palette are known and the size is one a picture
    // can have (1..32767 each way); KPAL_NOT_KPAL, KPAL_BAD_SIZE,
    // KPAL_READ_ERROR otherwise. Nothing is allocated before it.
    kpal_status read_header();
    int width() const { return reader_.stream.info.width; }
    int height() const { return reader_.stream.info.height; }

    // Draws the picture sampled to `size` into pixels (size.width ×
    // size.height of 0xAARRGGBB, alpha 0xFF, top row first). KPAL_OK, or
    // KPAL_NOT_ENOUGH_DATA with the pixels the data do not reach black, as the
    // viewer shows them; any other status is a failure. Entries past the
    // palette are black too.
    kpal_status draw(Size size, std::uint32_t* pixels);

  private:
    kpal_reader reader_;
};

}  // namespace kpal_thumbnail
