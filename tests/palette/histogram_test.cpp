// SPDX-License-Identifier: GPL-3.0-or-later
// Our count of a picture's colours stands for libimagequant's own: the
// palette libimagequant chooses from it is the one it chooses when it counts
// the picture itself, and the count is the same with any number of threads.
#include "palette/histogram.hpp"

#include <gtest/gtest.h>
#include <libimagequant.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "palette/contrast.hpp"
#include "palette/liq.hpp"
#include "palette/pixels.hpp"
#include "tests/palette/pictures.hpp"
#include "tests/support/png_reference.hpp"
#include "tests/support/temp_dir.hpp"

extern "C" {
int omp_get_max_threads(void);
void omp_set_num_threads(int threads);
}

namespace {

using palette_pictures::grainy;
using palette_pictures::Picture;

using palette::Rgb;

// Every pixel its own colour: more colours than libimagequant's table takes.
Picture distinct(int w, int h) {
    Picture p{w, h, {}};
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(w * h); ++i)
        p.pixels.push_back((i * 2654435761u) & palette::k_rgb);
    return p;
}

// Grain with two thirds of the picture one colour, which libimagequant's
// cap on one colour's weight holds back.
Picture mostly_one(int w, int h) {
    Picture p = grainy(w, h);
    for (std::size_t i = 0; i < p.pixels.size(); ++i)
        if (i % 3 != 0) p.pixels[i] = 0x204080;
    return p;
}

// Flat bands of many colours beside grain: many colours at libimagequant's
// cap on one colour's weight.
Picture flat_bands(int w, int h) {
    Picture p = grainy(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x)
            p.pixels[static_cast<std::size_t>(y * w + x)] = static_cast<Rgb>(y / 4) * 0x0F1F2Fu;
    return p;
}

struct Case {
    std::string name;
    std::function<Picture()> make;
    int speed;  // libimagequant weighs pixels by contrast at speeds up to 7
    std::optional<Rgb> key;
    int colours = 256;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

palette::LiqAttr attr_for(const Case& c) {
    palette::LiqAttr attr(liq_attr_create());
    EXPECT_EQ(liq_set_speed(attr.get(), c.speed), LIQ_OK);
    EXPECT_EQ(liq_set_max_colors(attr.get(), c.colours), LIQ_OK);
    return attr;
}

std::vector<std::uint32_t> colours_of(const liq_result* result) {
    const liq_palette* chosen = liq_get_palette(const_cast<liq_result*>(result));
    std::vector<std::uint32_t> out;
    for (unsigned i = 0; i < chosen->count; ++i) {
        const liq_color& e = chosen->entries[i];
        out.push_back(e.r | e.g << 8 | e.b << 16 | static_cast<std::uint32_t>(e.a) << 24);
    }
    return out;
}

// libimagequant counting the picture itself, as the converter had it do.
std::vector<std::uint32_t> counted_by_libimagequant(const Case& c, Picture p) {
    const palette::LiqAttr attr = attr_for(c);
    const palette::OpaqueAlpha opaque(p.pixels.data(), p.pixels.size(), c.key);
    const palette::LiqImage image(
        liq_image_create_rgba(attr.get(), p.pixels.data(), p.width, p.height, 0.0));
    if (c.key) {
        EXPECT_EQ(liq_image_add_fixed_color(image.get(), liq_color{0, 0, 0, 0}), LIQ_OK);
    }
    liq_result* quantized = nullptr;
    EXPECT_EQ(liq_image_quantize(image.get(), attr.get(), &quantized), LIQ_OK);
    const palette::LiqResult result(quantized);
    return colours_of(result.get());
}

std::vector<std::uint32_t> counted_by_us(const Case& c, Picture p) {
    const palette::LiqAttr attr = attr_for(c);
    palette::CountRules rules = palette::count_rules(attr.get());
    palette::ContrastMaps maps;
    if (c.speed <= 7) {
        EXPECT_TRUE(palette::make_contrast_maps(p.view(), c.key, maps));
    }
    const std::uint8_t* noise = maps.noise.empty() ? nullptr : maps.noise.data();
    std::vector<palette::CountedColour> counted;
    EXPECT_TRUE(palette::count_colours(p.view(), c.key, noise, rules, counted));
    const palette::LiqHistogram histogram(liq_histogram_create(attr.get()));
    if (c.key) {
        EXPECT_EQ(liq_histogram_add_fixed_color(histogram.get(), liq_color{0, 0, 0, 0}, 0.0),
                  LIQ_OK);
    }
    EXPECT_TRUE(
        palette::add_counted(histogram.get(), attr.get(), counted, p.view(), rules.ignorebits));
    liq_result* quantized = nullptr;
    EXPECT_EQ(liq_histogram_quantize(histogram.get(), attr.get(), &quantized), LIQ_OK);
    const palette::LiqResult result(quantized);
    return colours_of(result.get());
}

class CountedHistogram : public ::testing::TestWithParam<Case> {};

TEST_P(CountedHistogram, GivesLibimagequantsOwnPalette) {
    const Case& c = GetParam();
    const Picture p = c.make();
    const std::vector<std::uint32_t> theirs = counted_by_libimagequant(c, p);
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(counted_by_us(c, p), theirs);
}

// libimagequant weighs pixels by its contrast maps at speeds up to 7 (ours
// stand in for them), except in pictures of fewer than 4 rows or columns; at speed 8 and
// above it also gives up a bit a channel from the start, and at speed 10 its
// table holds 2^17 colours.
INSTANTIATE_TEST_SUITE_P(
    Pictures, CountedHistogram,
    ::testing::Values(
        Case{"thin_grain", [] { return grainy(2000, 3); }, 4, std::nullopt},
        Case{"thin_grain_16", [] { return grainy(2000, 3); }, 4, std::nullopt, 16},
        Case{"thin_key", [] { return grainy(1500, 2); }, 4, Rgb{0x808080}, 16},
        Case{"thin_mostly_one", [] { return mostly_one(3000, 3); }, 4, std::nullopt},
        Case{"small_mostly_one", [] { return mostly_one(100, 80); }, 9, std::nullopt},
        Case{"grain", [] { return grainy(300, 200); }, 4, std::nullopt},
        Case{"grain_16", [] { return grainy(640, 480); }, 4, std::nullopt, 16},
        Case{"grain_key", [] { return grainy(200, 300); }, 4, Rgb{0x808080}, 32},
        Case{"grain_mostly_one", [] { return mostly_one(250, 250); }, 4, std::nullopt},
        Case{"posterized", [] { return grainy(300, 200); }, 8, std::nullopt},
        Case{"too_many_colours", [] { return distinct(520, 520); }, 10, std::nullopt},
        Case{"too_many_key", [] { return distinct(520, 520); }, 10, Rgb{0}},
        Case{"odd_flat_bands", [] { return flat_bands(127, 64); }, 4, std::nullopt, 64},
        Case{"odd_flat_bands_9", [] { return flat_bands(129, 63); }, 9, std::nullopt, 64},
        Case{"large_flat_bands", [] { return flat_bands(1031, 1003); }, 4, std::nullopt},
        // more than 2^22 pixels: libimagequant's maps see the row below only
        Case{"huge_grain", [] { return grainy(8200, 520); }, 4, std::nullopt, 64}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

// The corpus's PNG pictures (their colours, alpha aside) of more colours
// than the palette takes, at 64 colours.
TEST(CountedHistogram, GivesLibimagequantsOwnPaletteOnTheCorpus) {
    const std::filesystem::path corpus = testing_support::corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "no corpus";
    int compared = 0;
    for (const char* folder : {"bmp/bmpsuite/html", "png/pngsuite"}) {
        for (const auto& entry : std::filesystem::directory_iterator(corpus / folder)) {
            testing_support::RgbaImage image;
            if (entry.path().extension() != ".png" ||
                !testing_support::read_png_rgba(entry.path().string(), image))
                continue;
            Picture p{image.width, image.height, {}};
            for (int y = 0; y < image.height; ++y)
                for (int x = 0; x < image.width; ++x) p.pixels.push_back(image.rgb(x, y));
            if (std::set<Rgb>(p.pixels.begin(), p.pixels.end()).size() <= 64) continue;
            const Case c{entry.path().filename().string(), nullptr, 4, std::nullopt, 64};
            EXPECT_EQ(counted_by_us(c, p), counted_by_libimagequant(c, p)) << c.name;
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
}

TEST(CountedColours, SameWithAnyNumberOfThreads) {
    Picture p = grainy(400, 300);
    std::vector<std::uint8_t> importance(p.pixels.size());
    for (std::size_t i = 0; i < importance.size(); ++i)
        importance[i] = static_cast<std::uint8_t>(80 + i % 176);
    auto count = [&](int threads) {
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        palette::CountRules rules{0, 1u << 20};
        std::vector<palette::CountedColour> counted;
        EXPECT_TRUE(
            palette::count_colours(p.view(), Rgb{0x000000}, importance.data(), rules, counted));
        omp_set_num_threads(before);
        std::vector<std::uint64_t> flat;
        for (const auto& c : counted) flat.insert(flat.end(), {c.colour, c.first, c.weight});
        return flat;
    };
    const std::vector<std::uint64_t> one = count(1);
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(count(3), one);
    EXPECT_EQ(count(8), one);
}

// The first colours of a small picture as counted: order of first
// occurrence, runs summed, the key as transparent at 2000 a pixel.
TEST(CountedColours, FirstOccurrenceOrderAndWeights) {
    Picture p{3, 2, {0x010203, 0x010203, 0xFF00FF, 0x0000FF, 0x010203, 0xFF00FF}};
    const std::vector<std::uint8_t> importance = {100, 110, 120, 130, 140, 150};
    palette::CountRules rules{0, 100};
    std::vector<palette::CountedColour> counted;
    ASSERT_TRUE(palette::count_colours(p.view(), Rgb{0xFF00FF}, importance.data(), rules, counted));
    ASSERT_EQ(counted.size(), 3u);
    EXPECT_EQ(counted[0].colour, 0xFF010203u);
    EXPECT_EQ(counted[0].weight, 100u + 110u + 140u);
    EXPECT_EQ(counted[1].colour, 0u);
    EXPECT_EQ(counted[1].weight, 4000u);
    EXPECT_EQ(counted[2].colour, 0xFF0000FFu);
    EXPECT_EQ(counted[2].first, 3u);
    EXPECT_EQ(counted[2].weight, 130u);
}

}  // namespace
