// SPDX-License-Identifier: GPL-3.0-or-later
// The converter's colour options as a user runs them: --colours, --palette,
// --no-dither and their mistakes, on pictures made in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "format-cpp/reader.hpp"
#include "tests/support/bmp_builder.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_helpers.hpp"

namespace {

using testing_support::Bytes;
using testing_support::read_bytes;
using testing_support::run_converter;
using testing_support::TempDir;
using testing_support::write_bytes;
using Rgb = std::uint32_t;

// Red sits in the low byte, so rgb(0, 200, 90) is 0x5AC800 and a shift of 0, 8 or 16 yields red,
// green or blue. The arguments are not masked: one above 255 would spill into the next channel.
constexpr Rgb rgb(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); }

// A 48 x 40 picture of smooth gradients: 1920 colours.
std::vector<Rgb> gradient(int width, int height) {
    std::vector<Rgb> out;
    // Red depends only on x and green only on y, so no two pixels are equal while the channels fit
    // a byte. At 48 x 40 the largest values are 47 * 5 = 235, 39 * 6 = 234 and (47 + 39) * 2 =
    // 172; a width above 52 or a height above 43 would overflow red or green.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out.push_back(rgb(x * 5, y * 6, (x + y) * 2));
    return out;
}
constexpr int k_width = 48;
constexpr int k_height = 40;

// A converted picture read back: its palette and its colours, row 0 first.
struct Kpal {
    bool ok = false;
    std::vector<Rgb> palette;
    // Colours already looked up in the palette, so two entries of the same colour can't be told
    // apart here; a test that cares about the index must parse the bytes again.
    std::vector<Rgb> pixels;
    // The raw file, filled in even when parsing fails and ok stays false.
    Bytes bytes;
};

Kpal read_kpal_file(const std::string& path) {
    Kpal k;
    k.bytes = read_bytes(path);
    format::MemorySource source(k.bytes);
    format::Picture picture;
    if (format::read_kpal(source, picture) != format::ReadStatus::ok) return k;
    k.ok = true;
    // Copies just the first palette_size entries, so palette.size() is the count the file
    // declares, with repeats and unused entries kept.
    k.palette.assign(picture.palette.begin(), picture.palette.begin() + picture.palette_size);
    const base::IndexedPicture view = picture.view();
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) k.pixels.push_back(view.colour(x, y));
    return k;
}

std::size_t distinct(const std::vector<Rgb>& pixels) {
    return std::set<Rgb>(pixels.begin(), pixels.end()).size();
}

std::string write_picture(TempDir& dir, const std::string& name, const std::vector<Rgb>& pixels,
                          int w, int h) {
    const std::string path = dir.file(name);
    write_bytes(path, testing_support::make_bmp24(w, h, pixels));
    return path;
}

struct ReduceCase {
    const char* name;
    int colours;
    bool dither;
};

class ReduceColours : public ::testing::TestWithParam<ReduceCase> {};

// At most N colours, the same bytes every time.
TEST_P(ReduceColours, KeepsAtMostNColoursAndTheSameBytesEachTime) {
    const ReduceCase& c = GetParam();
    TempDir dir;
    const std::string input =
        write_picture(dir, "g.bmp", gradient(k_width, k_height), k_width, k_height);
    // Kept as one list because both runs must get identical arguments. Dithering is the default,
    // so only the plain cases add a flag.
    std::vector<std::string> args = {"--colours", std::to_string(c.colours)};
    if (!c.dither) args.push_back("--no-dither");
    args.push_back(input);
    const auto first = run_converter(args, 60);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.err, "");
    // Read before the second run, which writes to the same path; once.bytes keeps the first result
    // for the comparison at the end.
    const Kpal once = read_kpal_file(input + ".kpal");
    ASSERT_TRUE(once.ok);
    EXPECT_LE(once.palette.size(), static_cast<std::size_t>(c.colours));
    EXPECT_LE(distinct(once.pixels), static_cast<std::size_t>(c.colours));
    // Equality rules out waste: an entry that no pixel uses, or a colour listed twice, would make
    // the palette larger than the number of colours seen.
    EXPECT_EQ(distinct(once.pixels), once.palette.size());
    const auto second = run_converter(args, 60);
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(read_bytes(input + ".kpal"), once.bytes);
}

// The gradient has more colours than the largest limit here, so each case forces a real reduction.
// 256 and 1 are the two ends of the accepted range.
INSTANTIATE_TEST_SUITE_P(Cases, ReduceColours,
                         ::testing::Values(ReduceCase{"to_256_dithered", 256, true},
                                           ReduceCase{"to_16_plain", 16, false},
                                           ReduceCase{"to_2_dithered", 2, true},
                                           ReduceCase{"to_1", 1, false}),
                         testing_support::CaseName());

// A picture of N colours or fewer is converted exactly as without the option.
TEST(ReduceColours, APictureOfFewColoursIsWrittenAsWithoutTheOption) {
    TempDir dir;
    std::vector<Rgb> pixels;
    // Gives 22 red, 21 blue and 21 grey pixels, so the picture has exactly three colours.
    for (int i = 0; i < 64; ++i)
        pixels.push_back(i % 3 == 0 ? rgb(255, 0, 0) : i % 3 == 1 ? rgb(0, 0, 255) : rgb(9, 9, 9));
    const std::string input = write_picture(dir, "three.bmp", pixels, 8, 8);
    ASSERT_EQ(run_converter({input}, 30).exit_code, 0);
    const Bytes plain = read_bytes(input + ".kpal");
    // 3 is the boundary, a limit equal to the number of colours; 4 lies just above it and 256 is
    // the largest value allowed.
    for (const char* n : {"3", "4", "256"}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(run_converter({"--colours", n, "--no-dither", input}, 30).exit_code, 0);
        EXPECT_EQ(read_bytes(input + ".kpal"), plain);
    }
}

// The output's palette is the given one: same colours, same order, same
// count, repeats included; every pixel is the nearest of them without dithering.
TEST(MapToPalette, KeepsTheGivenPaletteAndGivesNearestColours) {
    TempDir dir;
    const std::vector<Rgb> given = {rgb(0, 0, 0), rgb(255, 255, 255), rgb(250, 0, 0), rgb(0, 0, 0),
                                    rgb(0, 200, 90)};
    // The palette file: a 5 x 1 picture holding each colour once in order
    // would be reordered by first occurrence, so it is written directly.
    Bytes palette_file = {'L', 'A', 'P', 'K', 1, 0, 1, 0, 0, 16 + 15, 0, 1, 0, 0, 0, 5};
    // Adds 5 x 3 = 15 bytes, red first, to the 16 above. The 15 and the final 5 in that list
    // follow the number of given colours, so change them together with it.
    for (Rgb c : given) {
        palette_file.push_back(static_cast<std::uint8_t>(c));
        palette_file.push_back(static_cast<std::uint8_t>(c >> 8));
        palette_file.push_back(static_cast<std::uint8_t>(c >> 16));
    }
    palette_file.push_back(0);
    write_bytes(dir.file("game.kpal"), palette_file);
    const auto pixels = gradient(k_width, k_height);
    const std::string a = write_picture(dir, "a.bmp", pixels, k_width, k_height);
    const std::string b = write_picture(dir, "b.bmp", {rgb(1, 1, 1), rgb(254, 254, 254)}, 2, 1);
    const auto r = run_converter({"--palette", dir.file("game.kpal"), "--no-dither", a, b}, 60);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The two pixels of b are nearest to black and white alone, yet its output must still carry
    // all five entries: the palette is not trimmed to what a picture uses.
    for (const std::string& input : {a, b}) {
        SCOPED_TRACE(input);
        const Kpal k = read_kpal_file(input + ".kpal");
        ASSERT_TRUE(k.ok);
        EXPECT_EQ(k.palette, given);
    }
    const Kpal k = read_kpal_file(a + ".kpal");
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // Squared distance over the three channels: pixel (5, 0, 2) is 25 + 0 + 4 = 29 from black.
        // Both sides become long before the subtraction, since 0 - 5 in unsigned arithmetic would
        // wrap.
        const auto distance = [&](Rgb p, Rgb q) {
            long d = 0;
            for (int s = 0; s < 24; s += 8) {
                const long e =
                    static_cast<long>((p >> s) & 255) - static_cast<long>((q >> s) & 255);
                d += e * e;
            }
            return d;
        };
        long best = distance(pixels[i], given[0]);
        for (Rgb g : given) best = std::min(best, distance(pixels[i], g));
        // Compares distances, not colours, so when two entries are equally near either one passes.
        ASSERT_EQ(distance(pixels[i], k.pixels[i]), best) << "pixel " << i;
    }
    // Indices stay within the given palette, and repeats use the first entry.
    format::MemorySource source(k.bytes);
    format::Picture picture;
    ASSERT_EQ(format::read_kpal(source, picture), format::ReadStatus::ok);
    // Checked on the indices because black at 0 and black at 3 look the same in k.pixels.
    for (std::uint64_t i = 0; i < picture.pixel_count(); ++i) {
        ASSERT_LT(picture.indices[i], given.size());
        ASSERT_NE(picture.indices[i], 3) << "the repeat of black at index 3";
    }
}

struct UsageCase {
    const char* name;
    std::vector<std::string>
        args;  // "IN" stands for the picture, "BAD" for a file that is no KPAL file
    const char* message_part;
};

class ColourOptionMistakes : public ::testing::TestWithParam<UsageCase> {};

TEST_P(ColourOptionMistakes, AreUsageErrorsOfOneLineAndConvertNothing) {
    const UsageCase& c = GetParam();
    TempDir dir;
    const std::string input = write_picture(dir, "in.bmp", gradient(4, 4), 4, 4);
    write_bytes(dir.file("bad.kpal"), Bytes{'n', 'o', 't', ' ', 'k', 'p', 'a', 'l'});
    std::vector<std::string> args;
    // The cases are built before any temporary directory exists, so they hold placeholders that
    // become real paths here. "MISSING" becomes a path at which no file is created.
    for (const std::string& a : c.args)
        args.push_back(a == "IN"        ? input
                       : a == "BAD"     ? dir.file("bad.kpal")
                       : a == "MISSING" ? dir.file("none.kpal")
                                        : a);
    const auto r = run_converter(args, 30);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.message_part), std::string::npos) << r.err;
    // The input itself is a valid picture, so an output here would mean that conversion began
    // despite the bad options.
    EXPECT_FALSE(testing_support::file_exists(input + ".kpal"));
}

// Placing "IN" first in colours_without_value leaves --colours last, with nothing to take as its
// number. In both_reductions the palette file is bad too, but the message must be about the two
// options.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColourOptionMistakes,
    ::testing::Values(
        UsageCase{"colours_out_of_range", {"--colours", "0", "IN"}, "1 to 256"},
        UsageCase{"colours_without_value", {"IN", "--colours"}, "needs a number"},
        UsageCase{"bad_colour", {"--transparent", "red", "IN"}, "RRGGBB"},
        UsageCase{"both_reductions", {"--colours", "8", "--palette", "BAD", "IN"}, "together"},
        UsageCase{"palette_not_kpal", {"--palette", "BAD", "IN"}, "neither a palette file"},
        UsageCase{"palette_missing", {"--palette", "MISSING", "IN"}, "none.kpal"}),
    testing_support::CaseName());

}  // namespace
