// SPDX-License-Identifier: GPL-3.0-or-later
// The TGA decoder: uncompressed and run-length pictures of every kind TGA
// has, any origin:
//   types 2 and 10   true colour of 15, 16, 24 and 32 bits;
//   types 1 and 9    colour-mapped, 8- or 16-bit indices into a map of 15/16,
//                    24 or 32-bit entries;
//   types 3 and 11   grey of 8 bits, or 16 bits of grey and alpha.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "decoders/decoder.hpp"

namespace decoders::tga {

// An image type TGA has, with the colour-map type that goes with it.
bool sniff(std::span<const std::uint8_t> first);

std::unique_ptr<Decoder> make_decoder();

}  // namespace decoders::tga
