// SPDX-License-Identifier: GPL-3.0-or-later
// Reading back what the colour reducers wrote, and how far it is from the
// picture they were given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bench/pictures.hpp"
#include "bench/process.hpp"

namespace bench {

// A decoded picture: width × height colours, top row first.
struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;
};

// A KPAL file, read by the format's rules alone (independent of the
// project's reader): the 16-byte header ("LAPK", width, height, encoding,
// data_offset, data_size, colour_count), the palette, then run-length pairs
// (count 1..254, index) or raw indices, bottom row first. Strict: an index
// past the palette, a count of 0, or data that do not add up to the picture
// exactly give nothing, with the reason in `why`.
std::optional<Decoded> decode_kpal(const Bytes& file, std::string& why);

// A PNG file through libpng: palette, grey and 16-bit expanded to 8-bit RGB,
// alpha dropped, no gamma applied.
std::optional<Decoded> decode_png(const std::string& path, std::string& why);

// Any file ImageMagick reads (here its 8-bit RLE bitmaps), turned into a
// binary PPM at `scratch` by `magick` and read from there.
std::optional<Decoded> decode_with_magick(const std::string& magick, const std::string& path,
                                          const std::string& scratch, std::string& why);

struct Error {
    double mse = 0;   // mean squared error over R, G and B, in levels²
    double psnr = 0;  // 10 · log10(255² / mse), in dB; infinite when equal
    int colours = 0;  // distinct colours of the result, counted up to 257
};

// The result against the picture it was made from (of the same size).
Error measure_error(const Decoded& original, const Decoded& result);

}  // namespace bench
