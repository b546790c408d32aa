// SPDX-License-Identifier: GPL-3.0-or-later
// From a picture through the converter's KPAL file to the viewer's decoded
// picture: every pixel must come back in the colour it had.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "format-cpp/reader.hpp"
#include "platform/file.hpp"
#include "tests/support/bmp_builder.hpp"
#include "tests/support/convert_bytes.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::Rgb;

struct RoundTripCase {
    const char* name;
    int width;
    int height;
    std::vector<Rgb> pixels;  // row 0 (the top row) first
};

// Test names and failure messages show the case by its name.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class ConverterToViewer : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ConverterToViewer, DecodedPictureHasTheOriginalColours) {
    const RoundTripCase& c = GetParam();
    testing_support::TempDir dir;
    const std::string input = dir.file("picture.bmp");
    ASSERT_FALSE(testing_support::convert_bytes(
                     input, testing_support::make_bmp24(c.width, c.height, c.pixels))
                     .empty());

    auto file = platform::InputFile::open(input + ".kpal");
    ASSERT_TRUE(file) << file.error().message;
    format::Picture picture;
    ASSERT_EQ(format::read_kpal(file.value(), picture), format::ReadStatus::ok);
    ASSERT_EQ(picture.width, c.width);
    ASSERT_EQ(picture.height, c.height);
    const base::IndexedPicture view = picture.view();
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            ASSERT_EQ(view.colour(x, y), c.pixels[static_cast<std::size_t>(y) * c.width + x])
                << "pixel " << x << ", " << y;
}

std::vector<Rgb> generated(int width, int height, Rgb (*colour)(int x, int y)) {
    std::vector<Rgb> out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out.push_back(colour(x, y));
    return out;
}

constexpr Rgb k_red = 0x0000FF, k_blue = 0xFF0000;

INSTANTIATE_TEST_SUITE_P(
    Pictures, ConverterToViewer,
    ::testing::Values(
        RoundTripCase{"walk_through", 3, 2, {k_red, k_red, k_blue, k_red, k_red, k_red}},
        RoundTripCase{"one_pixel", 1, 1, {k_blue}},
        // Neighbours all differ, so the file holds raw data.
        RoundTripCase{
            "raw_17_by_3", 17, 3,
            generated(17, 3, [](int x, int y) { return Rgb((x * 7 + y * 3) % 5) * 0x203040u; })},
        // 256 colours: the file stores colour_count 0.
        RoundTripCase{
            "all_256_colours", 16, 16,
            generated(16, 16, [](int x, int y) { return Rgb(y * 16 + x) * 0x010305u & 0xFFFFFF; })},
        // Runs longer than 254 pixels that cross rows.
        RoundTripCase{
            "long_runs_across_rows", 300, 7,
            generated(300, 7,
                      [](int x, int y) { return (y * 300 + x) / 400 % 2 ? k_red : k_blue; })}),
    [](const ::testing::TestParamInfo<RoundTripCase>& param_info) {
        return std::string(param_info.param.name);
    });

}  // namespace
