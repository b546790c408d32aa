// SPDX-License-Identifier: GPL-3.0-or-later
// The bitmap-file loader: files that begin with "BM".
//
// Reads the Windows and OS/2 bitmap variants listed in the README into a
// Bitmap: palette pictures (1, 2, 4, 8 bits, RLE4, RLE8) as indexed8 with the
// file's colour table, everything else as bgr24 or bgrx32. The bitmap's
// depth() is the file's own bits per pixel. Damaged files and variants that
// are not read (embedded JPEG or PNG, unknown compressions) are refused with
// an Error; the loader never reads outside the file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/bitmap.hpp"
#include "base/result.hpp"
#include "decoders/decoder.hpp"
#include "platform/file.hpp"

namespace decoders::bmp {

// "BM".
bool sniff(std::span<const std::uint8_t> first);

// Decodes a whole bitmap file held in memory. Takes the file copy over, so
// that uncompressed pixel rows may be used where they lie. Pixel data that end
// early are read as far as they go, with a line in warnings (when given).
// With a transparent colour, the pixels an alpha mask marks fully transparent
// take it.
base::Result<base::Bitmap> decode_file(platform::FileData file, base::Warnings* warnings = nullptr,
                                       std::optional<base::Rgb> transparent = {});

std::unique_ptr<Decoder> make_decoder();

}  // namespace decoders::bmp
