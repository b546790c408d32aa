// SPDX-License-Identifier: GPL-3.0-or-later
// The GIF decoder: GIF 87a and 89a through giflib. The picture is the first
// frame drawn onto the logical screen at its offset, the screen grown to hold
// the whole frame, the screen's background colour elsewhere; interlaced
// frames come out in row order. The frame's transparent index takes the
// caller's colour for transparent pixels when one is given. An animation
// converts its first frame and says how many frames there are; asked for its
// frames (DecodeOptions::frames), it hands out each frame composed as it is
// shown, on a screen grown to hold every frame (gif.cpp says how).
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

}  // namespace decoders::gif
