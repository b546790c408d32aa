// SPDX-License-Identifier: GPL-3.0-or-later
// --frames on GIF files made in the test: one file a frame on one palette,
// named by the frames' number, all of them or none.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "decoders/load.hpp"
#include "tests/decoders/gif_builder.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace decoder_tests {
namespace {

// The pixels of a KPAL file the converter wrote, through the decoders.
std::vector<Rgb> kpal_pixels(const std::string& path, std::array<Rgb, 256>* table = nullptr) {
    base::Warnings warnings;
    auto picture = decoders::load_bitmap(path, warnings);
    // When loading fails the result is empty and the caller's table keeps its old contents, so a
    // comparison with expected pixels fails.
    if (!picture) return {};
    const base::Bitmap& b = picture.value();
    if (table) *table = b.colour_table();
    std::vector<Rgb> out;
    for (int y = 0; y < b.height(); ++y) {
        // Indices are resolved to colours here, so a differently ordered table would give the same
        // pixels; tests that care about the order look at the table as well.
        for (int x = 0; x < b.width(); ++x) out.push_back(b.colour_table()[b.row(y)[x]]);
    }
    return out;
}

TEST(GifFramesConverted, EachFrameToItsFileOnOnePalette) {
    testing_support::TempDir dir;
    const std::string input = dir.file("walk.gif");
    // The blue dot has disposal 2, so its pixel goes back to the background, index 3, before the
    // third frame is drawn: that is the W at the top left of "WR Rm". The local palette makes the
    // corner pixel of that frame magenta.
    testing_support::write_bytes(input, make_gif(screen(2, 2, k_global, 3,
                                                        {k_all_red, disposed(k_blue_dot, 2),
                                                         with_local(k_green_corner, k_local)})));
    const auto run = testing_support::run_converter({"--frames", input}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // With several frames the outputs carry numbers, and the plain name stays unused.
    EXPECT_FALSE(testing_support::file_exists(input + ".kpal"));
    const std::vector<std::string> expected = {"RR RR", "BR RR", "WR Rm"};
    std::array<Rgb, 256> first{};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        std::array<Rgb, 256> table{};
        const std::string output = input + "." + std::to_string(i) + ".kpal";
        EXPECT_EQ(kpal_pixels(output, &table), picture(expected[i])) << output;
        // The first file's table is the reference for the later ones. Equal pixels alone would not
        // show that the files share one palette.
        if (i == 0) first = table;
        EXPECT_EQ(table, first) << output;
    }
    // The colours in order of first occurrence across the frames.
    EXPECT_EQ(std::vector<Rgb>(first.begin(), first.begin() + 5),
              (std::vector<Rgb>{k_red, k_blue, k_white, k_magenta, 0}));
}

// Traced on the 2 x 1 canvas: frame 0 has its left pixel transparent and its right one blue, "cB".
// Frame 1 puts red on the right, "cR", and its disposal 2 clears that pixel again. Frame 2 puts
// white on the left, so the cleared right pixel shows the key colour, "Wc".
TEST(GifFramesConverted, TransparentPixelsTakeTheKeyColourAtIndexZero) {
    testing_support::TempDir dir;
    const std::string input = dir.file("ghost.gif");
    testing_support::write_bytes(
        input, make_gif(screen(
                   2, 1, k_global, 3,
                   {transparent(frame(0, 0, 2, 1, {1, 2}), 1),
                    disposed(transparent(frame(1, 0, 1, 1, {0}), 2), 2), frame(0, 0, 1, 1, {3})})));
    const auto run = testing_support::run_converter({"--frames", "--transparent", "00C8C8", input});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> expected = {"cB", "cR", "Wc"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        std::array<Rgb, 256> table{};
        const std::string output = input + "." + std::to_string(i) + ".kpal";
        EXPECT_EQ(kpal_pixels(output, &table), picture(expected[i])) << output;
        // The key colour has to be at index 0 in each frame's file, including those where other
        // pixels come first.
        EXPECT_EQ(table[0], k_cyan) << output;
    }
}

// Twelve frames are numbered 0 to 11, so the last number has two digits and the first file is
// ".00.kpal".
TEST(GifFramesConverted, NumbersHaveTheDigitsOfTheLastFrame) {
    testing_support::TempDir dir;
    const std::string input = dir.file("many.gif");
    GifFile many = screen(1, 1, k_global, 3, {});
    // The pixel's index cycles through 0 to 3, so frame 0 is red and frame 11 is white, 11 % 4
    // being 3. A file under the wrong number would show another colour.
    for (int i = 0; i < 12; ++i) many.frames.push_back(frame(0, 0, 1, 1, {std::uint8_t(i % 4)}));
    testing_support::write_bytes(input, make_gif(many));
    const auto run = testing_support::run_converter({"--frames", input}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(kpal_pixels(input + ".00.kpal"), picture("R"));
    EXPECT_EQ(kpal_pixels(input + ".11.kpal"), picture("W"));
    EXPECT_FALSE(testing_support::file_exists(input + ".0.kpal"));
}

TEST(GifFramesConverted, OneFrameIsConvertedAsWithoutTheOption) {
    testing_support::TempDir dir;
    const std::string input = dir.file("still.gif");
    testing_support::write_bytes(input,
                                 make_gif(screen(2, 1, k_global, 3, {frame(1, 0, 1, 1, {2})})));
    ASSERT_EQ(testing_support::run_converter({input}, 60).exit_code, 0);
    const Bytes without = testing_support::read_bytes(input + ".kpal");
    // Without this removal the second comparison could pass on the file left by the first run.
    std::remove((input + ".kpal").c_str());
    const auto run = testing_support::run_converter({"--frames", input}, 60);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(testing_support::read_bytes(input + ".kpal"), without);
    EXPECT_FALSE(testing_support::file_exists(input + ".0.kpal"));
}

// Two frames of 256 colours each, none shared.
Bytes colourful_gif() {
    std::vector<Rgb> reds;
    std::vector<Rgb> greens;
    std::vector<std::uint8_t> pixels;
    for (unsigned i = 0; i < 256; ++i) {
        reds.push_back(rgb(i, 0, 0));
        // The blue part of 1 keeps the two sets apart: with 0 both would contain black, and the
        // union would be 511 colours instead of 512.
        greens.push_back(rgb(0, i, 1));
        // Each index occurs once in the 16 x 16 pixels, so all 256 colours of a table are really
        // used.
        pixels.push_back(static_cast<std::uint8_t>(i));
    }
    return make_gif(
        screen(16, 16, reds, 0,
               {frame(0, 0, 16, 16, pixels), with_local(frame(0, 0, 16, 16, pixels), greens)}));
}

TEST(GifFramesConverted, TooManyColoursAreRefusedOrReducedTogether) {
    testing_support::TempDir dir;
    const std::string input = dir.file("bright.gif");
    testing_support::write_bytes(input, colourful_gif());
    // Each frame alone would fit in 256 colours; it is the union over the frames that is refused.
    const auto refused = testing_support::run_converter({"--frames", input}, 60);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "converter: " + input +
                               ": the frames have more than 256 colours; at most 256 fit "
                               "(--colours 256 reduces them)\n");
    EXPECT_FALSE(testing_support::file_exists(input + ".0.kpal"));
    EXPECT_FALSE(testing_support::file_exists(input + ".1.kpal"));

    const auto reduced = testing_support::run_converter({"--frames", "--colours", "16", input}, 60);
    ASSERT_EQ(reduced.exit_code, 0) << reduced.err;
    std::array<Rgb, 256> first{};
    std::array<Rgb, 256> second{};
    const auto a = kpal_pixels(input + ".0.kpal", &first);
    const auto b = kpal_pixels(input + ".1.kpal", &second);
    EXPECT_EQ(first, second);
    // Colours are counted from the pixels of both frames, since the table array has 256 entries
    // however few are in use.
    std::set<Rgb> used(a.begin(), a.end());
    used.insert(b.begin(), b.end());
    EXPECT_LE(used.size(), 16u);
    // More than two colours means the frames were not each flattened to a single one. It also
    // fails if neither file loads, where the two zeroed tables would still compare equal.
    EXPECT_GT(used.size(), 2u);
}

TEST(GifFramesConverted, AFrameThatCannotBeWrittenLeavesNoFrameFile) {
    testing_support::TempDir dir;
    const std::string input = dir.file("walk.gif");
    testing_support::write_bytes(
        input, make_gif(screen(2, 2, k_global, 3, {k_all_red, k_blue_dot, k_green_corner})));
    // A folder under the middle frame's output name blocks that file, with one frame before it and
    // one after, so both sides of the failure are checked.
    std::filesystem::create_directory(input + ".1.kpal");
    const auto run = testing_support::run_converter({"--frames", input}, 60);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(testing_support::file_exists(input + ".0.kpal"));
    EXPECT_FALSE(testing_support::file_exists(input + ".2.kpal"));
}

}  // namespace
}  // namespace decoder_tests
