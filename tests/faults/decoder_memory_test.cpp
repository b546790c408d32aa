// SPDX-License-Identifier: GPL-3.0-or-later
// The decoders under a shortage of memory: a picture decoded while the nth
// allocation fails, for every n until the decode makes fewer allocations than
// n. Each run either decodes the whole picture, exactly as a run without the
// fault does and without a warning, or fails with out_of_memory, so that the
// converter tries the picture again; never a picture partly read with a
// warning about damaged data.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "decoders/byte_source.hpp"
#include "decoders/decoder.hpp"
#include "decoders/load.hpp"
#include "tests/faults/fault_calls.hpp"
#include "tests/support/jpeg_writer.hpp"
#include "tests/support/png_writer.hpp"
#include "tests/support/test_helpers.hpp"

namespace {

using testing_support::Bytes;

// A gradient, so that every row and column differ.
std::vector<std::uint16_t> gradient(int width, int height, int channels) {
    std::vector<std::uint16_t> samples;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c)
                samples.push_back(static_cast<std::uint16_t>((x * 7 + y * 13 + c * 50) & 0xFF));
        }
    }
    return samples;
}

Bytes png_picture(bool interlaced) {
    testing_support::PngPicture p;
    p.width = 40;
    p.height = 30;
    p.colour_type = 2;
    p.interlaced = interlaced;
    p.samples = gradient(p.width, p.height, 3);
    return testing_support::write_png(p);
}

Bytes jpeg_picture(bool progressive) {
    testing_support::JpegPicture p;
    p.width = 40;
    p.height = 30;
    p.progressive = progressive;
    for (const std::uint16_t s : gradient(p.width, p.height, 3))
        p.samples.push_back(static_cast<std::uint8_t>(s));
    return testing_support::write_jpeg(p);
}

// A 1 x 1 GIF of two colours; its one pixel is index 0.
Bytes gif_picture() {
    return {'G', 'I',  'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0x20, 0x10, 0,   0,
            0,   0x2C, 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 0x44, 0x01, 0,    0x3B};
}

struct Decoded {
    base::Status status;
    base::Warnings warnings;
    base::Bitmap picture;
};

Decoded decode(const Bytes& file) {
    Decoded d;
    decoders::MemorySource source(file);
    decoders::BitmapSink sink;
    d.status = decoders::load_picture(source, sink, d.warnings);
    if (d.status) d.picture = sink.take();
    return d;
}

std::vector<std::uint8_t> pixels_of(const base::Bitmap& b) {
    std::vector<std::uint8_t> out;
    const auto row_bytes =
        static_cast<std::size_t>(b.width()) * static_cast<std::size_t>(bytes_per_pixel(b.format()));
    for (int y = 0; y < b.height(); ++y) out.insert(out.end(), b.row(y), b.row(y) + row_bytes);
    return out;
}

struct MemoryCase {
    const char* name;
    Bytes (*make)();
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class DecoderMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(DecoderMemory, WholePictureOrOutOfMemory) {
    const Bytes file = GetParam().make();
    const Decoded clean = decode(file);
    ASSERT_TRUE(clean.status) << clean.status.error().message;
    ASSERT_TRUE(clean.warnings.empty());
    const std::vector<std::uint8_t> expected = pixels_of(clean.picture);
    long n = 1;
    for (;; ++n) {
        faults::inject(faults::Call::alloc, n, ENOMEM);
        const Decoded d = decode(file);
        const bool fired = faults::fired();
        faults::clear();
        SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
        if (!d.status) {
            EXPECT_TRUE(fired);
            EXPECT_EQ(d.status.error().kind, base::ErrorKind::out_of_memory)
                << d.status.error().message;
        } else {
            EXPECT_TRUE(d.warnings.empty()) << d.warnings.lines().front();
            EXPECT_TRUE(pixels_of(d.picture) == expected) << "the picture differs";
        }
        if (!fired || HasFailure()) break;
    }
    EXPECT_GT(n, 1) << "no allocation failed";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DecoderMemory,
    ::testing::Values(MemoryCase{"png", [] { return png_picture(false); }},
                      MemoryCase{"png_interlaced", [] { return png_picture(true); }},
                      MemoryCase{"jpeg", [] { return jpeg_picture(false); }},
                      MemoryCase{"jpeg_progressive", [] { return jpeg_picture(true); }},
                      MemoryCase{"gif", gif_picture}),
    testing_support::CaseName{});

}  // namespace
