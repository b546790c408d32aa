// SPDX-License-Identifier: GPL-3.0-or-later
// The PNG decoder: every colour type and bit depth, interlaced or not, read
// through libpng. Pictures come out as 8-bit blue, green, red; gamma and
// transparency play no part. Icon images that hold PNG data are read by the
// same reader.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/bitmap.hpp"
#include "base/result.hpp"
#include "converter/decoders/decoder.hpp"

namespace decoders::png {

std::unique_ptr<Decoder> make_png_decoder();

// True when the data start with the PNG signature.
bool has_signature(std::span<const std::uint8_t> data);

// Decodes a PNG held inside another file (an icon image). Stricter than a PNG
// file of its own: data that end before the last row are refused. Messages
// start with `what` ("PNG icon image").
base::Result<base::Bitmap> decode_embedded(std::span<const std::uint8_t> data,
                                           const std::string& what,
                                           std::optional<base::Rgb> transparent = {});

}  // namespace decoders::png
