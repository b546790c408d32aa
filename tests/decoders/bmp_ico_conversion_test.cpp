// SPDX-License-Identifier: GPL-3.0-or-later
// Bitmap and icon files of the corpus through the real converter program:
// the KPAL file it writes holds the loaders' pictures exactly.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "decoders/ico.hpp"
#include "format-cpp/reader.hpp"
#include "format-cpp/writer.hpp"
#include "tests/decoders/file_loaders.hpp"
#include "tests/support/png_reference.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_helpers.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Rgb = std::uint32_t;

using testing_support::CaseName;

using testing_support::VectorSink;

// Copies the corpus file into dir (the converter writes beside its input and
// the corpus is read-only), runs the converter on it and returns the output.
struct Converted {
    testing_support::ProgramResult run;
    Bytes kpal;
};

Converted convert(const testing_support::TempDir& dir, const fs::path& source) {
    const std::string input = dir.file(source.filename().string());
    fs::copy_file(source, input, fs::copy_options::overwrite_existing);
    Converted out{testing_support::run_converter({input}, 30), {}};
    if (testing_support::file_exists(input + ".kpal"))
        out.kpal = testing_support::read_bytes(input + ".kpal");
    return out;
}

base::Result<base::Bitmap> load(const fs::path& path) {
    const std::string ext = path.extension().string();
    return ext == ".ico" || ext == ".cur" ? decoder_tests::load_icon_file(path.string())
                                          : decoder_tests::load_bitmap_file(path.string());
}

// The KPAL file of a picture: colours numbered in order of first occurrence,
// bottom row first; nothing when it has more than 256 colours.
std::optional<Bytes> expected_kpal(const base::Bitmap& b) {
    std::vector<Rgb> palette;
    std::vector<std::uint8_t> indices;
    for (int y = b.height() - 1; y >= 0; --y) {
        for (int x = 0; x < b.width(); ++x) {
            const Rgb c = b.pixel(x, y);
            std::size_t i = 0;
            while (i < palette.size() && palette[i] != c) ++i;
            if (i == palette.size()) {
                if (palette.size() == 256) return std::nullopt;
                palette.push_back(c);
            }
            indices.push_back(static_cast<std::uint8_t>(i));
        }
    }
    VectorSink sink;
    format::write_kpal(sink, b.width(), b.height(), palette, indices);
    return sink.bytes;
}

// A few files against their reference renderings, through the KPAL reader.
struct EndToEndCase {
    const char* name;
    const char* file;       // under the corpus
    const char* reference;  // under the corpus
    int tolerance;          // the bitmap suite's renderings round palette colours by 1
    friend void PrintTo(const EndToEndCase& c, std::ostream* os) { *os << c.name; }
};

class LoaderConversion : public ::testing::TestWithParam<EndToEndCase> {};

TEST_P(LoaderConversion, KpalPixelsEqualTheReference) {
    const EndToEndCase& c = GetParam();
    const fs::path corpus = testing_support::corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "no shared corpus";
    testing_support::TempDir dir;
    const Converted out = convert(dir, corpus / c.file);
    ASSERT_FALSE(out.run.timed_out);
    ASSERT_EQ(out.run.exit_code, 0) << out.run.err;
    EXPECT_EQ(out.run.err, "");
    format::MemorySource source(out.kpal);
    format::Picture picture;
    ASSERT_EQ(format::read_kpal(source, picture), format::ReadStatus::ok);
    testing_support::RgbaImage ref;
    ASSERT_TRUE(testing_support::read_png_rgba((corpus / c.reference).string(), ref));
    ASSERT_EQ(picture.width, ref.width);
    ASSERT_EQ(picture.height, ref.height);
    for (int y = 0; y < ref.height; ++y) {
        for (int x = 0; x < ref.width; ++x) {
            if (ref.rgba[(static_cast<std::size_t>(y) * ref.width + x) * 4 + 3] == 0)
                continue;  // masked icon pixel
            const Rgb got = picture.view().colour(x, y);
            const Rgb want = ref.rgb(x, y);
            for (int k = 0; k < 24; k += 8) {
                ASSERT_LE(std::abs(static_cast<int>((got >> k) & 255) -
                                   static_cast<int>((want >> k) & 255)),
                          c.tolerance)
                    << "pixel " << x << ", " << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, LoaderConversion,
    ::testing::Values(
        EndToEndCase{"pal8", "bmp/bmpsuite/g/pal8.bmp", "bmp/bmpsuite/html/pal8.png", 1},
        EndToEndCase{"pal4rle", "bmp/bmpsuite/g/pal4rle.bmp", "bmp/bmpsuite/html/pal4.png", 1},
        EndToEndCase{"pal1bg", "bmp/bmpsuite/g/pal1bg.bmp", "bmp/bmpsuite/html/pal1bg.png", 0},
        EndToEndCase{"ico_bmp_8bpp", "ico/mozilla/ico-bmp-8bpp/ico-size-16x16-8bpp.ico",
                     "ico/mozilla/ico-bmp-8bpp/ico-size-16x16-8bpp.png", 0},
        EndToEndCase{"ico_png", "ico/mozilla/ico-png/ico-size-7x7-png.ico",
                     "ico/mozilla/ico-png/ico-size-7x7-png.png", 0},
        EndToEndCase{"ico_mixed_largest", "ico/mozilla/ico-mixed/mixed-bmp-png.ico",
                     "ico/mozilla/ico-mixed/mixed-bmp-png48.png", 0}),
    CaseName());

// Every bitmap and icon file of the corpus that the loaders read and that
// has at most 256 colours converts into exactly the bytes of its picture.
TEST(LoaderConversionCorpus, EveryFileOfAtMost256ColoursConvertsExactly) {
    const fs::path corpus = testing_support::corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "no shared corpus";
    testing_support::TempDir dir;
    for (const char* folder : {"bmp", "ico"}) {
        for (const auto& entry : fs::recursive_directory_iterator(corpus / folder)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".bmp" && ext != ".ico" && ext != ".cur") continue;
            SCOPED_TRACE(entry.path().string());
            auto loaded = load(entry.path());
            if (!loaded) continue;
            const auto expected = expected_kpal(loaded.value());
            if (!expected) continue;
            const Converted out = convert(dir, entry.path());
            ASSERT_FALSE(out.run.timed_out);
            ASSERT_EQ(out.run.exit_code, 0) << out.run.err;
            EXPECT_TRUE(out.kpal == *expected);
        }
    }
}

}  // namespace
