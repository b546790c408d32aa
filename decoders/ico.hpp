// SPDX-License-Identifier: GPL-3.0-or-later
// The icon-file loader: Windows icon files (.ico).
//
// Takes the largest image of the file (of equal sizes, the deepest) and reads
// its colours as stored in its colour bitmap; the AND mask and alpha play a
// part only when the caller gives a colour for transparent pixels. Entries of
// 1, 4, 8, 24 and 32 bits and PNG-compressed entries are read. Anything that
// is not an icon file, or whose chosen entry is damaged, is refused with an
// Error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/bitmap.hpp"
#include "base/result.hpp"
#include "decoders/decoder.hpp"
#include "platform/file.hpp"

namespace decoders::ico {

// True when the bytes start like an icon file: reserved 0, type 1 (icon) or
// 2 (cursor), at least one entry. Decides nothing about the entries.
bool sniff(std::span<const std::uint8_t> first);

// Decodes a whole icon file held in memory; images that hold PNG data are
// read by `png`. With a transparent colour, the pixels the chosen image marks
// fully transparent (its alpha, or else its AND mask) take it.
base::Result<base::Bitmap> decode_file(platform::FileData file, const EmbeddedReader& png,
                                       base::Warnings* warnings = nullptr,
                                       std::optional<base::Rgb> transparent = {});

// The decoder for icon and cursor files, reading their PNG images with `png`.
std::unique_ptr<Decoder> make_decoder(const EmbeddedReader& png);

}  // namespace decoders::ico
