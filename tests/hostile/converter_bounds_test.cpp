// SPDX-License-Identifier: GPL-3.0-or-later
// The converter on files made to cost it time or memory: sizes the data
// cannot hold, the largest picture from a few bytes, chunk lengths past the
// end of the file, progressive JPEG files of very many scans. Each run has a
// timeout; where an allocation would decide the outcome the run also has an
// address-space limit, and the peak memory of every refusal is checked.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "format-cpp/kpal.hpp"
#include "tests/hostile/hostile_support.hpp"
#include "tests/support/bmp_builder.hpp"
#include "tests/support/ico_builder.hpp"
#include "tests/support/jpeg_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tga_builder.hpp"

namespace hostile_tests {
namespace {

using testing_support::Bytes;
using testing_support::DibLayout;
using testing_support::file_exists;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

constexpr int k_largest = 32767;
constexpr std::uint32_t k_red = 0x0000FF;

// Well below what any refusal here may cost, well above what it does cost.
constexpr long k_small_peak_kib = 64 * 1024;

Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void put32_be(Bytes& b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// ---- PNG files made by hand, so that they can claim what they like ----------

Bytes png_chunk(const char* type, const Bytes& data) {
    Bytes b;
    put32_be(b, static_cast<std::uint32_t>(data.size()));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    uLong crc = crc32(0L, nullptr, 0);
    crc = crc32(crc, b.data() + 4, static_cast<uInt>(b.size() - 4));
    put32_be(b, static_cast<std::uint32_t>(crc));
    return b;
}

// Signature and IHDR (8-bit samples of the given colour type, not interlaced).
Bytes png_start(std::uint32_t width, std::uint32_t height, std::uint8_t colour_type = 2) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put32_be(ihdr, width);
    put32_be(ihdr, height);
    ihdr.insert(ihdr.end(), {8, colour_type, 0, 0, 0});
    return join(b, png_chunk("IHDR", ihdr));
}

Bytes zlib_of(const Bytes& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    out.resize(size);
    return out;
}

// A picture whose image data hold the first rows of a grey 8 x 8 picture and stop.
Bytes png_with_image_data_for_8_rows(std::uint32_t width, std::uint32_t height) {
    const Bytes rows((1 + 8) * 8, 0);
    return join(join(png_start(width, height, 0), png_chunk("IDAT", zlib_of(rows))),
                png_chunk("IEND", {}));
}

// IHDR of a grey 8 x 8 picture, then a chunk whose length field claims
// nearly 2 GiB though the file ends three bytes later.
Bytes png_claiming_chunk(const char* type) {
    Bytes b = png_start(8, 8, 0);
    put32_be(b, 0x7FFFFFF0u);
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), {'a', 'b', 'c'});
    return b;
}

// ---- JPEG files -------------------------------------------------------------

// A grey 8 x 8 picture of one colour, baseline or progressive.
Bytes small_grey_jpeg(bool progressive) {
    testing_support::JpegPicture p;
    p.width = 8;
    p.height = 8;
    p.kind = testing_support::JpegKind::grey;
    p.samples.assign(64, 0x80);
    p.progressive = progressive;
    return testing_support::write_jpeg(p);
}

// The frame header says width x height; the scans still hold 8 x 8, so the
// file is a larger picture cut short.
Bytes with_frame_size(Bytes file, int width, int height) {
    for (std::size_t i = 2; i + 8 < file.size(); ++i) {
        if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2)) {
            file[i + 5] = static_cast<std::uint8_t>(height >> 8);
            file[i + 6] = static_cast<std::uint8_t>(height);
            file[i + 7] = static_cast<std::uint8_t>(width >> 8);
            file[i + 8] = static_cast<std::uint8_t>(width);
            break;
        }
    }
    return file;
}

// A progressive file of `scans` scans: the last scan of the file repeated.
// libjpeg only warns about the repeated refinement and reads each one.
Bytes progressive_jpeg_of_scans(std::size_t scans) {
    const Bytes file = small_grey_jpeg(true);
    const std::size_t found = testing_support::scans_of(file).size();
    return testing_support::with_repeated_last_scan(file, scans > found ? scans - found : 0);
}

// ---- Bitmap, icon and TGA files ---------------------------------------------

DibLayout claimed(std::int32_t width, std::int32_t height, std::uint16_t bits,
                  std::size_t stored_bytes) {
    DibLayout layout;
    layout.width = width;
    layout.height = height;
    layout.bits = bits;
    if (bits <= 8) layout.palette = {k_red, 0xFFFFFF};
    layout.pixels = Bytes(stored_bytes, 0x11);
    return layout;
}

// RLE8 data of nothing but the end-of-bitmap code: every pixel is entry 0.
Bytes rle8_largest_from_end_of_bitmap() {
    DibLayout layout = claimed(k_largest, k_largest, 8, 0);
    layout.compression = 1;
    layout.pixels = {0, 1};
    return testing_support::make_bmp(layout);
}

// A TGA header of the largest picture without any pixel data: a black picture.
Bytes tga_largest_header_only() {
    testing_support::TgaHeader h;
    h.width = k_largest;
    h.height = k_largest;
    return testing_support::make_tga(h, {});
}

Bytes icon_of(const Bytes& image) {
    testing_support::IconImage entry;
    entry.data = image;
    entry.bits = 24;
    return testing_support::make_ico({entry});
}

// ---- Sizes the data cannot hold ---------------------------------------------

struct RefusedCase {
    const char* name;
    Bytes (*make)();
    std::string reason;  // after "converter: PATH: "
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class DeclaredSizeBeyondTheData : public ::testing::TestWithParam<RefusedCase> {};

// Refused with the reason, before anything of the declared size is allocated:
// under an address-space limit far below that size the reason stays the same.
TEST_P(DeclaredSizeBeyondTheData, IsRefusedBeforeTheSizeIsAllocated) {
    const RefusedCase& c = GetParam();
    TempDir dir;
    const std::string input = dir.file("claims");
    write_bytes(input, c.make());
    const MeasuredRun run = run_measured(k_converter, {input}, 30, k_address_sanitizer ? 0 : 128);
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.exit_code, 1);
    EXPECT_EQ(run.result.err, "converter: " + input + ": " + c.reason + "\n");
    EXPECT_LT(run.peak_kib, k_small_peak_kib);
    EXPECT_FALSE(file_exists(input + ".kpal"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeclaredSizeBeyondTheData,
    ::testing::Values(
        RefusedCase{"bmp24_30000_square_in_100_bytes",
                    [] { return testing_support::make_bmp(claimed(30000, 30000, 24, 46)); },
                    "BMP: pixel data cut short: 46 of 2700000000 bytes"},
        RefusedCase{"bmp1_largest_in_a_few_bytes",
                    [] { return testing_support::make_bmp(claimed(k_largest, k_largest, 1, 100)); },
                    "BMP: pixel data cut short: 100 of 134213632 bytes"},
        RefusedCase{"bmp32_bit_fields_top_down",
                    [] {
                        DibLayout layout = claimed(30000, -30000, 32, 64);
                        layout.compression = 3;
                        layout.masks = {0xFF0000, 0xFF00, 0xFF};
                        return testing_support::make_bmp(layout);
                    },
                    "BMP: pixel data cut short: 64 of 3600000000 bytes"},
        RefusedCase{
            "icon_bitmap_30000_square",
            [] { return icon_of(testing_support::make_dib(claimed(30000, 60000, 24, 46))); },
            "ICO: image pixel data cut short: 46 of 2700000000 bytes"},
        RefusedCase{"icon_png_30000_square",
                    [] { return icon_of(png_with_image_data_for_8_rows(30000, 30000)); },
                    "ICO: PNG image data too short for its size 30000 x 30000"}),
    CaseName());

// ---- Chunk lengths past the end of the file ---------------------------------

struct ChunkCase {
    const char* name;
    Bytes (*make)();
    int exit_code;
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

class ChunkLengthBeyondTheFile : public ::testing::TestWithParam<ChunkCase> {};

// A chunk length is a claim like any other: a file of a few dozen bytes must
// not cost anything near the length its chunk claims.
TEST_P(ChunkLengthBeyondTheFile, CostsNoMoreThanTheFile) {
    const ChunkCase& c = GetParam();
    TempDir dir;
    const std::string input = dir.file("chunk");
    write_bytes(input, c.make());
    const MeasuredRun run = run_measured(k_converter, {input}, 30);
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.exit_code, c.exit_code) << run.result.err;
    // One line: the refusal, or the warning that the picture is cut short.
    EXPECT_EQ(std::count(run.result.err.begin(), run.result.err.end(), '\n'), 1) << run.result.err;
    EXPECT_EQ(run.result.err.find(": warning: ") != std::string::npos, c.exit_code == 0)
        << run.result.err;
    EXPECT_LT(run.peak_kib, k_small_peak_kib);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkLengthBeyondTheFile,
    ::testing::Values(ChunkCase{"png_icc_profile", [] { return png_claiming_chunk("iCCP"); }, 1},
                      ChunkCase{"png_private_chunk", [] { return png_claiming_chunk("prIV"); }, 1},
                      // Image data cut short: the rows that are not there stay black.
                      ChunkCase{"png_image_data", [] { return png_claiming_chunk("IDAT"); }, 0}),
    CaseName());

// libpng (as built on Debian 12) allocates and clears the claimed length of
// text and suggested-palette chunks (about 2 GiB for a file of 44 bytes), and
// allocates an Exif chunk's claim untouched, before it finds the file cut
// short; such chunks are refused before libpng sees them.
INSTANTIATE_TEST_SUITE_P(
    LibpngWouldAllocateTheClaim, ChunkLengthBeyondTheFile,
    ::testing::Values(
        ChunkCase{"png_text", [] { return png_claiming_chunk("tEXt"); }, 1},
        ChunkCase{"png_exif", [] { return png_claiming_chunk("eXIf"); }, 1},
        ChunkCase{"png_compressed_text", [] { return png_claiming_chunk("zTXt"); }, 1},
        ChunkCase{"png_international_text", [] { return png_claiming_chunk("iTXt"); }, 1},
        ChunkCase{"png_suggested_palette", [] { return png_claiming_chunk("sPLT"); }, 1},
        ChunkCase{"icon_png_text",
                  [] {
                      return icon_of(join(
                          png_claiming_chunk("tEXt"),
                          join(png_chunk("IDAT", zlib_of(Bytes(72, 0))), png_chunk("IEND", {}))));
                  },
                  1}),
    CaseName());

// ---- The largest picture from a few bytes -----------------------------------

// The KPAL file of a picture of the given size (the largest unless said) in one colour.
Bytes single_colour_kpal(std::uint32_t colour, int width, int height) {
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::size_t full_pairs = pixels / format::k_max_run;
    const std::size_t rest = pixels % format::k_max_run;
    format::Header h;
    h.width = static_cast<std::int16_t>(width);
    h.height = static_cast<std::int16_t>(height);
    h.encoding = format::k_run_length;
    h.data_offset = 19;
    h.data_size = static_cast<std::uint32_t>(2 * (full_pairs + (rest ? 1 : 0)));
    h.colour_count = 1;
    const auto header = format::encode_header(h);
    Bytes b(header.begin(), header.end());
    b.insert(b.end(), {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                       static_cast<std::uint8_t>(colour >> 16)});
    b.reserve(b.size() + h.data_size);
    for (std::size_t i = 0; i < full_pairs; ++i) b.insert(b.end(), {format::k_max_run, 0});
    if (rest) b.insert(b.end(), {static_cast<std::uint8_t>(rest), 0});
    return b;
}

Bytes largest_single_colour_kpal(std::uint32_t colour) {
    return single_colour_kpal(colour, k_largest, k_largest);
}

struct LargestCase {
    const char* name;
    Bytes (*make)();
    std::uint32_t colour;  // of every pixel
};

void PrintTo(const LargestCase& c, std::ostream* os) { *os << c.name; }

class LargestPicture : public ::testing::TestWithParam<LargestCase> {};

// Files whose few bytes legitimately stand for the largest picture convert,
// and as their data leave the picture in one colour, the index memory is never
// touched: the run costs far less than one byte a pixel.
TEST_P(LargestPicture, ConvertsWhenTheMemoryIsThere) {
    const LargestCase& c = GetParam();
    TempDir dir;
    const std::string input = dir.file("largest");
    write_bytes(input, c.make());
    const MeasuredRun run = run_measured(k_converter, {input}, 90, 0);
    const auto& r = run.result;
    EXPECT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // A header without pixel data converts with its one warning line.
    EXPECT_TRUE(r.err.empty() ||
                r.err == "converter: " + input + ": warning: no pixel data; the picture is black\n")
        << r.err;
    EXPECT_TRUE(read_bytes(input + ".kpal") == largest_single_colour_kpal(c.colour));
    if (!k_address_sanitizer) {
        EXPECT_LT(run.peak_kib, k_small_peak_kib);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LargestPicture,
                         ::testing::Values(LargestCase{"bmp_rle8_end_of_bitmap_only",
                                                       rle8_largest_from_end_of_bitmap, k_red},
                                           LargestCase{"tga_header_without_pixel_data",
                                                       tga_largest_header_only, 0}),
                         CaseName());

// Large pictures named together are converted one after the other: under an
// address-space limit that holds one of them but not two, every one is
// written, byte for byte as alone.
TEST(SeveralLargePictures, AreNeverHeldTogether) {
    if (k_address_sanitizer)
        GTEST_SKIP() << "address space limits do not work under AddressSanitizer";
    TempDir dir;
    testing_support::TgaHeader h;
    h.width = 20000;
    h.height = 20000;
    std::vector<std::string> inputs;
    for (const char* name : {"a.tga", "b.tga", "c.tga"}) {
        inputs.push_back(dir.file(name));
        write_bytes(inputs.back(), testing_support::make_tga(h, {}));
    }
    // One picture takes 1.2 GB of colours and 0.4 GB of indices.
    const MeasuredRun run = run_measured(k_converter, inputs, 60, 2500);
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    // Each header without pixel data has its warning line, and nothing else is said.
    EXPECT_EQ(std::count(run.result.err.begin(), run.result.err.end(), '\n'), 3) << run.result.err;
    EXPECT_EQ(run.result.err.find(": warning: no pixel data"), run.result.err.find(": warning:"));
    for (const std::string& input : inputs) {
        EXPECT_TRUE(read_bytes(input + ".kpal") == single_colour_kpal(0, 20000, 20000)) << input;
    }
}

class LargestPictureWithoutTheMemory : public ::testing::TestWithParam<RefusedCase> {};

// Under an address-space limit far below what the largest picture needs, the
// run fails with the reason, and an earlier output file stays as it was.
TEST_P(LargestPictureWithoutTheMemory, FailsWithAClearErrorAndKeepsTheEarlierOutput) {
    if (k_address_sanitizer)
        GTEST_SKIP() << "address space limits do not work under AddressSanitizer";
    const RefusedCase& c = GetParam();
    TempDir dir;
    const std::string input = dir.file("largest");
    write_bytes(input, c.make());
    write_bytes(input + ".kpal", Bytes{'e', 'a', 'r', 'l', 'i', 'e', 'r'});
    const MeasuredRun run = run_measured(k_converter, {input}, 30, 256);
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.exit_code, 1);
    EXPECT_EQ(run.result.err, "converter: " + input + ": " + c.reason + "\n");
    EXPECT_EQ(read_bytes(input + ".kpal"), (Bytes{'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

const std::string k_no_memory_for_the_largest = "not enough memory for a 32767 x 32767 picture";

INSTANTIATE_TEST_SUITE_P(
    Cases, LargestPictureWithoutTheMemory,
    ::testing::Values(
        RefusedCase{"bmp_rle8_end_of_bitmap_only", rle8_largest_from_end_of_bitmap,
                    k_no_memory_for_the_largest},
        RefusedCase{"tga_header_without_pixel_data", tga_largest_header_only,
                    k_no_memory_for_the_largest},
        RefusedCase{"png_image_data_cut_short",
                    [] { return png_with_image_data_for_8_rows(k_largest, k_largest); },
                    k_no_memory_for_the_largest},
        RefusedCase{"jpeg_baseline_cut_short",
                    [] { return with_frame_size(small_grey_jpeg(false), k_largest, k_largest); },
                    k_no_memory_for_the_largest},
        // libjpeg cannot allocate the coefficients of every block.
        RefusedCase{"jpeg_progressive_cut_short",
                    [] { return with_frame_size(small_grey_jpeg(true), k_largest, k_largest); },
                    k_no_memory_for_the_largest}),
    CaseName());

// ---- Progressive JPEG files of very many scans ------------------------------

struct ScanCase {
    const char* name;
    std::size_t scans;
    const char* reason;  // of the refusal; nullptr when the file converts
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class JpegScans : public ::testing::TestWithParam<ScanCase> {};

// Real files have about ten scans; hundreds still convert, tens of thousands
// are stopped at once with the reason and no output.
TEST_P(JpegScans, ConvertUpToALimitFarAboveRealFiles) {
    const ScanCase& c = GetParam();
    TempDir dir;
    const std::string input = dir.file("scans.jpg");
    const Bytes file = progressive_jpeg_of_scans(c.scans);
    ASSERT_EQ(testing_support::scans_of(file).size(), c.scans);
    write_bytes(input, file);
    const MeasuredRun run = run_measured(k_converter, {input}, 30);
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.exit_code, c.reason ? 1 : 0) << run.result.err;
    EXPECT_EQ(run.result.err, c.reason ? "converter: " + input + ": " + c.reason + "\n" : "");
    EXPECT_EQ(file_exists(input + ".kpal"), c.reason == nullptr);
    EXPECT_LT(run.peak_kib, k_small_peak_kib);
}

INSTANTIATE_TEST_SUITE_P(Cases, JpegScans,
                         ::testing::Values(ScanCase{"as_libjpeg_writes_them", 6, nullptr},
                                           ScanCase{"five_hundred", 500, nullptr},
                                           ScanCase{"thirty_thousand", 30000,
                                                    "JPEG: more than 1000 scans"}),
                         CaseName());

}  // namespace
}  // namespace hostile_tests
