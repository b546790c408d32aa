// SPDX-License-Identifier: GPL-3.0-or-later
// The PNG decoder: every colour type and bit depth, interlaced or not, read
// through libpng. Palette and grey pictures come out as one index a pixel
// with their colour table, the others as 8-bit blue, green, red; gamma plays
// no part, transparency only when the caller gives a colour for transparent
// pixels. Icon images that hold PNG data are read by the same reader.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/bitmap.hpp"
#include "base/result.hpp"
#include "decoders/decoder.hpp"

namespace decoders::png {

// The PNG signature.
bool sniff(std::span<const std::uint8_t> first);

std::unique_ptr<Decoder> make_decoder();

// Decodes a PNG held inside another file (an icon image). Stricter than a PNG
// file of its own: data that end before the last row are refused. Messages
// start with `what` ("PNG icon image").
base::Result<base::Bitmap> decode_embedded(std::span<const std::uint8_t> data,
                                           const std::string& what,
                                           std::optional<base::Rgb> transparent = {});

// sniff and decode_embedded, for a decoder of files that hold PNG data.
EmbeddedReader embedded_reader();

}  // namespace decoders::png
