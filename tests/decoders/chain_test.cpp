// SPDX-License-Identifier: GPL-3.0-or-later
// The three decoders in the converter's chain: registration, the way a file
// takes through the chain, and the converter program end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "decoders/load.hpp"
#include "tests/decoders/decoder_harness.hpp"
#include "tests/support/jpeg_writer.hpp"
#include "tests/support/png_writer.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tga_builder.hpp"

namespace decoder_tests {
namespace {

using decoder_tests::PrintTo;  // case names in test output
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

TEST(DecoderChain, AsksBmpIconJpegPngGifKpalTgaInThatOrder) {
    std::vector<std::string> names;
    for (const decoders::FormatEntry& entry : decoders::formats()) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"BMP", "ICO", "JPEG", "PNG", "GIF", "KPAL", "TGA"}));
    // The answers of BMP and KPAL are final; TGA has no signature, so it is
    // last and gives way to an icon directory, whose first bytes are a TGA
    // header's.
    for (const decoders::FormatEntry& entry : decoders::formats()) {
        const bool final = std::string(entry.name) == "BMP" || std::string(entry.name) == "KPAL";
        EXPECT_EQ(entry.answer, final ? decoders::Answer::final : decoders::Answer::yields)
            << entry.name;
    }
    EXPECT_STREQ(decoders::formats().back().gives_way_to, "ICO");
}

// A loaded picture's pixels, row 0 first, or the load's error.
struct Loaded {
    bool ok = false;
    std::string error;
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;
};

Loaded loaded(base::Result<base::Bitmap> bitmap) {
    Loaded out;
    if (!bitmap) {
        out.error = bitmap.error().message;
        return out;
    }
    out.ok = true;
    out.width = bitmap.value().width();
    out.height = bitmap.value().height();
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) out.pixels.push_back(bitmap.value().pixel(x, y));
    return out;
}

// The file at path, opened by the loader.
Loaded load(const std::string& path) {
    base::Warnings warnings;
    return loaded(decoders::load_bitmap(path, warnings));
}

// Bytes in memory.
Loaded load(const Bytes& bytes) {
    decoders::MemorySource source(bytes);
    decoders::BitmapSink sink;
    base::Warnings warnings;
    if (base::Status s = decoders::load_picture(source, sink, warnings); !s)
        return loaded(s.error());
    return loaded(sink.take());
}

// ---- Files through the chain --------------------------------------------------

Bytes small_png() {
    testing_support::PngPicture p;
    p.width = 3;
    p.height = 2;
    p.colour_type = 3;
    p.bit_depth = 2;
    p.interlaced = true;
    p.palette = {rgb(255, 0, 0), rgb(0, 0, 255), rgb(1, 2, 3)};
    p.samples = {0, 0, 1, 2, 0, 0};
    return testing_support::write_png(p);
}

Bytes small_jpeg() {
    testing_support::JpegPicture p;
    p.width = 5;
    p.height = 3;
    p.kind = testing_support::JpegKind::grey;
    p.quality = 100;
    p.samples = {0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0};
    return testing_support::write_jpeg(p);
}

Bytes small_tga() {
    testing_support::TgaHeader h;
    h.image_type = 10;
    h.width = 3;
    h.height = 2;
    // Bottom row blue blue red (a run of 2, a raw pixel), top row red red red.
    return testing_support::make_tga(h, {0x81, 0xFF, 0, 0, 0x00, 0, 0, 0xFF, 0x82, 0, 0, 0xFF});
}

// A TGA file whose first bytes (ID length 0xFF, colour-map type 0xD8) look
// like the start of a JPEG: the JPEG decoder refuses it and the chain goes on.
Bytes tga_starting_like_a_jpeg() {
    testing_support::TgaHeader h;
    h.id_length = 0xFF;
    h.map_type = 0xD8;
    h.width = 1;
    h.height = 1;
    return testing_support::make_tga(h, {0x10, 0x20, 0x30});
}

// A PNG whose IHDR checksum is right but whose bit depth is not allowed.
Bytes png_with_invalid_ihdr() {
    Bytes file = small_png();
    file[8 + 8 + 8] = 3;  // bit depth
    const testing_support::PngChunk ihdr = testing_support::png_chunks(file).front();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = ihdr.offset + 4; i < ihdr.offset + 8 + ihdr.length; ++i) {
        crc ^= file[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i)
        file[ihdr.offset + 8 + ihdr.length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return file;
}

struct ChainCase {
    const char* name;
    const char* file_name;
    Bytes (*make)();
    int width;  // 0: the load fails
    int height;
    std::vector<Rgb> pixels;  // row 0 first; empty: not compared
};

class ChainLoad : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainLoad, TheFirstBytesChooseTheDecoderAndTheFileIsClosedAfterwards) {
    const ChainCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file(c.file_name);
    write_bytes(path, c.make());
    const int before = open_descriptors();
    const Loaded loaded = load(path);
    EXPECT_EQ(open_descriptors(), before);
    if (c.width == 0) {
        EXPECT_FALSE(loaded.ok);
        EXPECT_NE(loaded.error, "");
        return;
    }
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(loaded.width, c.width);
    EXPECT_EQ(loaded.height, c.height);
    if (!c.pixels.empty()) {
        EXPECT_EQ(loaded.pixels, c.pixels);
    }
}

constexpr Rgb k_red = rgb(255, 0, 0), k_blue = rgb(0, 0, 255), k_black = 0,
              k_white = rgb(255, 255, 255);

INSTANTIATE_TEST_SUITE_P(
    Cases, ChainLoad,
    ::testing::Values(
        ChainCase{"png_named_bmp",
                  "picture.bmp",
                  small_png,
                  3,
                  2,
                  {k_red, k_red, k_blue, rgb(1, 2, 3), k_red, k_red}},
        ChainCase{"jpeg_named_png", "picture.png", small_jpeg, 5, 3, {}},
        ChainCase{"jpeg_named_tga", "picture.tga", small_jpeg, 5, 3, {}},
        ChainCase{"tga_reaches_the_last_decoder",
                  "picture.jpg",
                  small_tga,
                  3,
                  2,
                  {k_red, k_red, k_red, k_blue, k_blue, k_red}},
        ChainCase{"tga_that_starts_like_a_jpeg",
                  "picture.jpg",
                  tga_starting_like_a_jpeg,
                  1,
                  1,
                  {rgb(0x30, 0x20, 0x10)}},
        ChainCase{"no_decoder_takes_text",
                  "notes.png",
                  [] { return Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}; },
                  0,
                  0,
                  {}},
        ChainCase{"jpeg_start_of_image_only",
                  "start.jpg",
                  [] {
                      return Bytes{0xFF, 0xD8};
                  },
                  0,
                  0,
                  {}},
        ChainCase{"png_with_invalid_ihdr", "bad.png", png_with_invalid_ihdr, 0, 0, {}},
        ChainCase{"tga_of_width_0",
                  "empty.tga",
                  [] {
                      testing_support::TgaHeader h;
                      h.height = 5;
                      return testing_support::make_tga(h, {});
                  },
                  0,
                  0,
                  {}}),
    CaseName());

// Only the loader opens files: a missing one is the system's reason.
TEST(ChainLoad, AMissingFileIsAnInputError) {
    TempDir dir;
    base::Warnings warnings;
    auto missing = decoders::load_bitmap(dir.file("missing.bmp"), warnings);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, base::ErrorKind::io);
}

TEST(ChainLoad, GreyJpegPixelsAreGreyInTheLoadedImage) {
    const Loaded grey = load(small_jpeg());
    ASSERT_TRUE(grey.ok) << grey.error;
    EXPECT_EQ(grey.pixels[0], k_black);
    EXPECT_EQ(grey.pixels[1 * 5 + 4], k_white);
    EXPECT_EQ(grey.pixels[2 * 5 + 2], k_black);
}

// ---- The converter program ----------------------------------------------------

struct ProgramCase {
    const char* name;
    Bytes (*make)();
};

class ConverterWithDecoders : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ConverterWithDecoders, WritesTheExactKpalFileOfTheDecodedPicture) {
    const ProgramCase& c = GetParam();
    const Bytes file = c.make();
    // The picture as the decoders give it; the file must hold exactly that.
    const Format decoders_in_order[] = {jpeg_decoder(), png_decoder(), tga_decoder()};
    Decoded d;
    for (const auto& decoder : decoders_in_order) {
        d = run_decoder(decoder, file);
        if (d.result != 0) break;
    }
    ASSERT_TRUE(d.decoded);
    TempDir dir;
    const std::string input = dir.file("in.picture");
    write_bytes(input, file);
    const auto r = testing_support::run_converter({input}, 30);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_bytes(input + ".kpal"), expected_kpal(d.width, d.height, d.pixels()));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConverterWithDecoders,
                         ::testing::Values(ProgramCase{"png", small_png},
                                           ProgramCase{"jpeg", small_jpeg},
                                           ProgramCase{"tga", small_tga}),
                         CaseName());

TEST(ConverterWithDecoders, TheWalkThroughPictureAsTgaGivesItsKnownBytes) {
    TempDir dir;
    const std::string input = dir.file("walk.tga");
    write_bytes(input, small_tga());
    ASSERT_EQ(testing_support::run_converter({input}, 30).exit_code, 0);
    // Top row red red red, bottom row blue blue red: pixel order bottom row first.
    const Bytes expected = {'L', 'A', 'P', 'K', 3, 0,    2,    0, 1, 22, 0, 4, 0,
                            0,   0,   2,   0,   0, 0xFF, 0xFF, 0, 0, 2,  0, 4, 1};
    EXPECT_EQ(read_bytes(input + ".kpal"), expected);
}

// Files the chain refuses end in one line on stderr and no output file.
TEST(ConverterWithDecoders, RefusedFilesLeaveOneLineAndNoOutput) {
    TempDir dir;
    std::vector<std::string> inputs;
    const auto add = [&](const std::string& name, const Bytes& bytes) {
        write_bytes(dir.file(name), bytes);
        inputs.push_back(dir.file(name));
    };
    add("start.jpg", {0xFF, 0xD8});
    add("bad.png", png_with_invalid_ihdr());
    const auto corpus = corpus_file("png/pngsuite");
    if (!corpus.empty()) {
        for (const char* name : {"xcsn0g01.png", "xdtn0g01.png", "xhdn0g08.png", "xs1n0g01.png"}) {
            add(name, read_bytes((corpus / name).string()));
        }
    }
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        const auto r = testing_support::run_converter({input}, 30);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(input), std::string::npos) << r.err;
        EXPECT_FALSE(testing_support::file_exists(input + ".kpal"));
    }
}

}  // namespace
}  // namespace decoder_tests

namespace decoder_tests {
namespace {

// Every input file of the PNG, TGA and JPEG corpus through the converter: a
// picture the chain decodes becomes the exact KPAL file of its pixels when it
// has at most 256 colours, and is refused for too many colours otherwise; a
// file the chain refuses ends in one line on stderr. No output is left after
// a failure.
// Lines of stderr that are warnings about the input.
long warning_lines(const std::string& err, const std::string& input) {
    const std::string prefix = "converter: " + input + ": warning: ";
    long n = 0;
    for (std::size_t at = err.find(prefix); at != std::string::npos; at = err.find(prefix, at + 1))
        ++n;
    return n;
}

TEST(ConverterOnTheCorpus, ConvertsEveryDecodablePictureOfAtMost256Colours) {
    const auto corpus = testing_support::corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "no corpus";
    std::vector<std::filesystem::path> inputs;
    for (const char* folder : {"png", "tga", "jpeg"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus / folder)) {
            const auto& path = entry.path();
            // Reference renderings are not inputs (jpg-size-6x6.jpg, a PNG, is).
            if (!entry.is_regular_file() ||
                (path.extension() == ".png" && folder != std::string("png")))
                continue;
            inputs.push_back(path);
        }
    }
    ASSERT_GT(inputs.size(), 250u);
    int converted = 0;
    int too_many = 0;
    int refused = 0;
    TempDir dir;
    for (const auto& path : inputs) {
        SCOPED_TRACE(path.string());
        const std::string input = dir.file("input");
        std::filesystem::copy_file(path, input, std::filesystem::copy_options::overwrite_existing);
        const Loaded loaded = load(input);
        const std::vector<Rgb>& pixels = loaded.pixels;
        const int width = loaded.width;
        const int height = loaded.height;
        const std::size_t colours = std::set<Rgb>(pixels.begin(), pixels.end()).size();
        const auto r = testing_support::run_converter({input}, 60);
        ASSERT_FALSE(r.timed_out);
        if (pixels.empty() || colours > 256) {
            EXPECT_EQ(r.exit_code, 1);
            // One line for the failure, after a warning for a picture read as far as it goes.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n') - warning_lines(r.err, input), 1)
                << r.err;
            // Every colour of the picture is counted.
            EXPECT_EQ(r.err.find(": " + std::to_string(colours) + " colours; at most 256 fit") !=
                          std::string::npos,
                      !pixels.empty())
                << r.err;
            EXPECT_FALSE(testing_support::file_exists(input + ".kpal"));
            ++(pixels.empty() ? refused : too_many);
        } else {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            // Nothing but warnings, for pictures read as far as they go.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), warning_lines(r.err, input))
                << r.err;
            EXPECT_EQ(read_bytes(input + ".kpal"), expected_kpal(width, height, pixels));
            std::filesystem::remove(input + ".kpal");
            ++converted;
        }
    }
    std::printf("corpus: %d converted, %d with too many colours, %d refused\n", converted, too_many,
                refused);
}

}  // namespace
}  // namespace decoder_tests
