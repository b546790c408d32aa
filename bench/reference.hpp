// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmark's second encoder, written straight from the format's rules and
// kept slow and plain on purpose: the converter's output must equal it byte
// for byte on every input.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench/pictures.hpp"

namespace bench {

// The whole KPAL file of a width × height picture: the palette by linear
// search in pixel order (bottom row first), run-length pairs of at most 254
// pixels, raw indices when the pairs would take more than one byte a pixel.
// Empty when the picture has more than 256 colours.
std::vector<std::uint8_t> reference_kpal(int width, int height, const RowSource& rows);

// The same for a picture the benchmark made itself.
std::vector<std::uint8_t> reference_kpal(const IndexedPicture& picture);

// Decodes a JPEG file with libjpeg as the converter is meant to (accurate
// integer inverse DCT, grey widened to RGB); false with a line on stderr.
bool decode_jpeg(const std::string& path, int& width, int& height, std::vector<Rgb>& pixels);

}  // namespace bench
