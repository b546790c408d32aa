// SPDX-License-Identifier: GPL-3.0-or-later
// The GIF decoder: GIF 87a and 89a through giflib. The picture is the first
// frame drawn onto the logical screen at its offset, the screen grown to hold
// the whole frame, the screen's background colour elsewhere; interlaced
// frames come out in row order. The frame's transparent index takes the
// caller's colour for transparent pixels when one is given. An animation
// converts its first frame and says how many frames there are.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "decoders/decoder.hpp"

namespace decoders::gif {

// "GIF87a" or "GIF89a".
bool sniff(std::span<const std::uint8_t> first);

std::unique_ptr<Decoder> make_decoder();

// Every frame of a GIF composed as it is shown, one at a time onto one
// canvas: the logical screen, grown to hold every frame. Before the first
// frame the canvas shows the first frame's transparent index, or its entry 0
// when it has none. A frame's pixels of its transparent index show the canvas
// under them; after a frame is shown, its rectangle is kept (disposal 0, 1
// and unknown methods), filled with its transparent colour, else the screen's
// background colour (2), or put back as it was before the frame (3). With a
// caller's colour for transparent pixels, that colour is the transparent
// colour. Only the canvas and what disposal 3 puts back are held.
class Frames {
  public:
    Frames();
    ~Frames();
    Frames(const Frames&) = delete;
    Frames& operator=(const Frames&) = delete;

    // Reads the file and counts its frames; fails as the decoder would.
    base::Status open(ByteSource& source, std::optional<base::Rgb> transparent);
    int count() const;  // frames the file's blocks hold
    int width() const;
    int height() const;

    // The next frame composed: a bgr24 picture of width() × height(), valid
    // until the next call. Image data that end early leave the rest of the
    // frame transparent, with a warning; no frame after it is read (nullptr).
    base::Result<const base::Bitmap*> next(base::Warnings& warnings);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace decoders::gif
