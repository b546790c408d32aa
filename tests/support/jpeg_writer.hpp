// SPDX-License-Identifier: GPL-3.0-or-later
// Writes small JPEG files in memory for tests (through libjpeg), and reads
// them back through libjpeg's own memory source as a second opinion.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

enum class JpegKind {
    grey,         // 1 sample a pixel
    ycbcr,        // 3 samples red, green, blue, stored as YCbCr
    rgb,          // 3 samples red, green, blue, stored as they are
    cmyk,         // 4 samples as given (inverted as Adobe writes them), Adobe marker
    ycck,         // 4 samples as given, stored as YCCK, Adobe marker
    two_channel,  // 2 samples of no named colour space
};

struct JpegPicture {
    int width = 1;
    int height = 1;
    JpegKind kind = JpegKind::ycbcr;
    std::vector<std::uint8_t> samples;  // width × height × samples a pixel, row 0 first
    int quality = 95;
    bool progressive = false;
    bool arithmetic = false;
    bool subsample = true;  // 2 × 2 chroma for YCbCr; 1 × 1 otherwise
};

// The JPEG file, or an empty vector when libjpeg refuses the picture.
Bytes write_jpeg(const JpegPicture& picture);

// Samples a pixel of that kind has in the written file.
int samples_of(JpegKind kind);

// Where the scans of a JPEG file lie: [start, end) of each start-of-scan
// segment with its entropy-coded data, up to the next marker that is not a
// restart marker.
std::vector<std::pair<std::size_t, std::size_t>> scans_of(const Bytes& file);

// The file with its last scan repeated `copies` more times; libjpeg only warns
// about the bogus progression and redoes its coefficient buffer for each.
Bytes with_repeated_last_scan(const Bytes& file, std::size_t copies);

// The picture as libjpeg decodes it with its own memory source: accurate
// integer DCT, red, green, blue (grey widened), 3 bytes a pixel, row 0 first.
// False when libjpeg raises an error.
bool read_jpeg_rgb(const Bytes& file, int& width, int& height, std::vector<std::uint8_t>& rgb);

}  // namespace testing_support
