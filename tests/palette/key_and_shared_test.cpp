// SPDX-License-Identifier: GPL-3.0-or-later
// The key colour (the colour of transparent pixels) through reduction and
// mapping, and one palette shared by several pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "palette/palette.hpp"
#include "tests/support/test_helpers.hpp"

namespace {

// The reason of a failure, "" on success: compared with "" it shows the reason.
std::string reason(const base::Status& s) { return s ? std::string() : s.error().message; }

using palette::Rgb;

constexpr Rgb rgb(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); }
constexpr Rgb k_key = rgb(255, 0, 255);

// A ramp of colours near the key (pinks and purples), with a block of key
// pixels in the middle: the pixels most at risk of becoming the key.
std::vector<Rgb> pinks_around_a_hole(int w, int h) {
    std::vector<Rgb> out;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool hole = x >= w / 4 && x < 3 * w / 4 && y >= h / 4 && y < 3 * h / 4;
            out.push_back(hole ? k_key : rgb(200 + (x * 55) / w, (x + y) % 40, 180 + (y * 75) / h));
        }
    }
    return out;
}

struct KeyCase {
    const char* name;
    bool reduce;  // else map onto a palette
    bool dither;
};

class KeyColour : public ::testing::TestWithParam<KeyCase> {};

// Key pixels keep the key exactly; no other pixel becomes it, however near.
TEST_P(KeyColour, KeyPixelsStayAndNoOtherPixelTakesTheKey) {
    const KeyCase& c = GetParam();
    constexpr int w = 64, h = 48;
    const std::vector<Rgb> original = pinks_around_a_hole(w, h);
    std::vector<Rgb> pixels = original;
    const std::vector<Rgb> given = {rgb(0, 0, 0), k_key, rgb(250, 10, 250), rgb(200, 0, 180),
                                    k_key};
    if (c.reduce) {
        ASSERT_EQ(reason(palette::reduce_colours({pixels.data(), w, h}, {8, c.dither, k_key})), "");
        const std::set<Rgb> colours(pixels.begin(), pixels.end());
        EXPECT_LE(colours.size(), 8u);
    } else {
        ASSERT_EQ(reason(palette::map_to_palette({pixels.data(), w, h}, given, c.dither, k_key)),
                  "");
    }
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        ASSERT_EQ(pixels[i] == k_key, original[i] == k_key) << "pixel " << i;
        if (!c.reduce) {
            ASSERT_NE(std::find(given.begin(), given.end(), pixels[i]), given.end());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyColour,
                         ::testing::Values(KeyCase{"reduced_dithered", true, true},
                                           KeyCase{"reduced_plain", true, false},
                                           KeyCase{"mapped_dithered", false, true},
                                           KeyCase{"mapped_plain", false, false}),
                         testing_support::CaseName());

TEST(KeyColour, CountsAmongTheColoursAndMustBeInAGivenPalette) {
    // Two colours and no key pixel: with the key that makes three, so a
    // reduction to 2 keeps the key and one other colour.
    std::vector<Rgb> pixels = {rgb(10, 10, 10), rgb(240, 240, 240), rgb(10, 10, 10),
                               rgb(240, 240, 240)};
    ASSERT_EQ(reason(palette::reduce_colours({pixels.data(), 2, 2}, {2, false, k_key})), "");
    EXPECT_EQ(std::set<Rgb>(pixels.begin(), pixels.end()).size(), 1u);
    EXPECT_NE(reason(palette::reduce_colours({pixels.data(), 2, 2}, {1, false, k_key})), "");
    const std::vector<Rgb> without_key = {rgb(0, 0, 0)};
    EXPECT_NE(reason(palette::map_to_palette({pixels.data(), 2, 2}, without_key, false, k_key)),
              "");
    // A palette of nothing but the key takes every pixel.
    const std::vector<Rgb> only_key = {k_key};
    ASSERT_EQ(reason(palette::map_to_palette({pixels.data(), 2, 2}, only_key, true, k_key)), "");
    EXPECT_EQ(std::set<Rgb>(pixels.begin(), pixels.end()), std::set<Rgb>{k_key});
}

std::vector<Rgb> chosen(palette::SharedPalette& shared) {
    auto result = shared.choose();
    if (!result) {
        ADD_FAILURE() << result.error().message;
        return {};
    }
    return result.value();
}

// Few colours together: exactly those, in first occurrence picture after
// picture, each bottom row first; the key first; the pictures unchanged.
TEST(SharedPalette, FewColoursAreKeptInFirstOccurrenceAcrossThePictures) {
    const Rgb red = rgb(255, 0, 0), blue = rgb(0, 0, 255), green = rgb(0, 255, 0);
    std::vector<Rgb> first = {blue, blue, red, red};  // 2 x 2: bottom row red
    std::vector<Rgb> second = {green, red};
    const std::vector<Rgb> first_before = first;
    for (const bool keyed : {false, true}) {
        SCOPED_TRACE(keyed);
        palette::SharedPalette shared(4, keyed ? std::optional<Rgb>(k_key) : std::nullopt);
        ASSERT_EQ(reason(shared.add({first.data(), 2, 2})), "");
        ASSERT_EQ(reason(shared.add({second.data(), 2, 1})), "");
        EXPECT_EQ(first, first_before);
        std::vector<Rgb> want = {red, blue, green};
        if (keyed) want.insert(want.begin(), k_key);
        EXPECT_EQ(chosen(shared), want);
    }
}

// Many colours together: at most N, the key first, the same every time.
TEST(SharedPalette, ManyColoursAreReducedToOnePaletteTheSameEachTime) {
    std::vector<std::vector<Rgb>> pictures;
    for (int p = 0; p < 3; ++p) {
        std::vector<Rgb> pixels;
        for (int i = 0; i < 32 * 32; ++i)
            pixels.push_back(rgb((i * 7 + p * 80) % 256, (i / 32) * 8, (p * 90 + i % 32) % 256));
        pictures.push_back(pixels);
    }
    std::vector<Rgb> once;
    for (int run = 0; run < 2; ++run) {
        palette::SharedPalette shared(16, k_key);
        for (auto& pixels : pictures) ASSERT_EQ(reason(shared.add({pixels.data(), 32, 32})), "");
        const std::vector<Rgb> got = chosen(shared);
        ASSERT_FALSE(got.empty());
        EXPECT_LE(got.size(), 16u);
        EXPECT_EQ(got[0], k_key);
        if (run == 0) once = got;
        EXPECT_EQ(got, once);
    }
    palette::SharedPalette one(1, std::nullopt);
    for (auto& pixels : pictures) ASSERT_EQ(reason(one.add({pixels.data(), 32, 32})), "");
    EXPECT_EQ(chosen(one).size(), 1u);
}

}  // namespace
