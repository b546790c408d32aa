// SPDX-License-Identifier: GPL-3.0-or-later
// Dithering in bands (palette/dither.hpp), through the public entries: the
// same bytes on every machine (a digest the Windows build checks too), no
// seam where bands meet, and the error of libimagequant's own dithering.
#include <libimagequant.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "palette/contrast.hpp"
#include "palette/dither.hpp"
#include "palette/palette.hpp"
#include "palette/team.hpp"
#include "tests/palette/pictures.hpp"
#include "tests/support/test_helpers.hpp"

namespace {

using palette_pictures::channel;
using palette_pictures::next_random;
using palette_pictures::pack;
using palette_pictures::Picture;

using palette::Rgb;

std::string reason(const base::Status& s) { return s ? std::string() : s.error().message; }

// Pictures made here: ramps, waves, rings and checks with grain, each of
// thousands of colours, flat areas, edges and noise beside one another.
Picture generated(int kind, int w, int h) {
    Picture p{w, h, {}};
    std::uint64_t state = 7 + static_cast<std::uint64_t>(kind);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int n = static_cast<int>(next_random(state) % 17) - 8;
            auto level = [](double v) { return std::clamp(static_cast<int>(v), 0, 255); };
            const double ring = std::hypot(x - w / 2.0, y - h / 2.0);
            if (kind == 0) {
                p.pixels.push_back(pack(x * 255 / w, y * 255 / h, (x + y) * 255 / (w + h)));
            } else if (kind == 1) {
                p.pixels.push_back(pack(level(x * 255 / w + n),
                                        level(128 + 100 * std::sin(x * 0.05 + y * 0.03) + n),
                                        ((x / 40 + y / 40) % 2) * 180 + n + 8));
            } else {
                p.pixels.push_back(pack(level(127 + 127 * std::sin(ring * 0.04)),
                                        level(ring * 0.4 + n), (x * y / 37) % 256));
            }
        }
    }
    return p;
}

// FNV-1a over the palette and the indices.
std::uint64_t digest(const std::vector<Rgb>& palette, const std::vector<std::uint8_t>& indices) {
    std::uint64_t h = 14695981039346656037ull;
    auto add = [&](std::uint8_t byte) { h = (h ^ byte) * 1099511628211ull; };
    for (const Rgb c : palette)
        for (int ch = 0; ch < 3; ++ch) add(static_cast<std::uint8_t>(channel(c, ch)));
    for (const std::uint8_t i : indices) add(i);
    return h;
}

// Squared error a channel over the picture, in levels.
double error_of(const Picture& original, const std::vector<Rgb>& palette,
                const std::vector<std::uint8_t>& indices) {
    double sum = 0;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        for (int ch = 0; ch < 3; ++ch) {
            const int d = channel(original.pixels[i], ch) - channel(palette[indices[i]], ch);
            sum += d * d;
        }
    }
    return sum / static_cast<double>(3 * indices.size());
}

const std::vector<Rgb> k_sixteen = {
    pack(0, 0, 0),      pack(255, 255, 255), pack(128, 128, 128), pack(255, 0, 0),
    pack(0, 255, 0),    pack(0, 0, 255),     pack(255, 255, 0),   pack(0, 255, 255),
    pack(255, 0, 255),  pack(128, 0, 0),     pack(0, 128, 0),     pack(0, 0, 128),
    pack(192, 128, 64), pack(64, 128, 192),  pack(230, 200, 160), pack(40, 40, 60)};

struct DigestCase {
    std::string name;
    std::function<std::vector<Rgb>(Picture&, std::vector<std::uint8_t>&)> run;  // the palette
    std::uint64_t expected;
};

void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.name; }

std::vector<DigestCase> digest_cases() {
    auto reduced = [](int colours, std::optional<Rgb> key) {
        return [=](Picture& p, std::vector<std::uint8_t>& indices) {
            std::vector<Rgb> chosen;
            EXPECT_EQ(reason(palette::reduce_to_indices(p.view(), {colours, true, key}, chosen,
                                                        indices.data())),
                      "");
            return chosen;
        };
    };
    auto mapped = [](std::optional<Rgb> key) {
        return [=](Picture& p, std::vector<std::uint8_t>& indices) {
            EXPECT_EQ(
                reason(palette::map_to_indices(p.view(), k_sixteen, true, key, indices.data())),
                "");
            return k_sixteen;
        };
    };
    return {{"reduced_256", reduced(256, std::nullopt), 0x6278f25412382813ull},
            {"reduced_16_key", reduced(16, pack(255, 0, 255)), 0x9f70ee9cd48b1a51ull},
            {"mapped_16", mapped(std::nullopt), 0x47658677a02e2c22ull},
            {"mapped_16_key", mapped(pack(255, 0, 255)), 0x588fb59f563a2354ull}};
}

class DitherDigest : public ::testing::TestWithParam<DigestCase> {};

// The three kinds side by side, 100 × 300 each, a square of FF00FF amid them.
Picture side_by_side() {
    const Picture kinds[3] = {generated(0, 100, 300), generated(1, 100, 300),
                              generated(2, 100, 300)};
    Picture p{300, 300, {}};
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 300; ++x) {
            const bool key = x >= 140 && x < 160 && y >= 140 && y < 160;
            const auto at = static_cast<std::size_t>(y * 100 + x % 100);
            p.pixels.push_back(key ? pack(255, 0, 255) : kinds[x / 100].pixels[at]);
        }
    }
    return p;
}

// The same bytes here and in the Windows build (its floats are SSE2's too),
// on a picture of three bands of dithering.
TEST_P(DitherDigest, IsTheSameOnEveryMachine) {
    Picture p = side_by_side();
    std::vector<std::uint8_t> indices(p.pixels.size());
    const std::vector<Rgb> chosen = GetParam().run(p, indices);
    EXPECT_EQ(digest(chosen, indices), GetParam().expected)
        << std::hex << "0x" << digest(chosen, indices);
}

INSTANTIATE_TEST_SUITE_P(Cases, DitherDigest, ::testing::ValuesIn(digest_cases()),
                         testing_support::CaseName());

// The error of a row where the picture is looked at from afar: the mean of
// each 3 × 3 block of the dithered picture against the original's, at
// libimagequant's gamma, averaged along the row.
std::vector<double> blurred_error(const Picture& p, const std::vector<Rgb>& palette,
                                  const std::vector<std::uint8_t>& indices) {
    auto value = [](Rgb c) { return palette::k_level_values[channel(c, 0)]; };
    std::vector<double> rows(static_cast<std::size_t>(p.height), 0.0);
    for (int y = 1; y + 1 < p.height; ++y) {
        double row = 0;
        for (int x = 1; x + 1 < p.width; ++x) {
            double d = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const auto i = static_cast<std::size_t>((y + dy) * p.width + x + dx);
                    d += value(palette[indices[i]]) - value(p.pixels[i]);
                }
            row += std::fabs(d / 9);
        }
        rows[static_cast<std::size_t>(y)] = row / (p.width - 2);
    }
    return rows;
}

// Grey ramps onto 4 greys, 10 bands high: the rows on either side of a band
// edge come out as the others do. Bands started without their lead rows
// show a seam there (those rows' error 1.18 to 1.26 times the others').
TEST(DitherBands, NoSeamWhereBandsMeet) {
    constexpr int w = 512, h = 10 * palette::k_dither_band_rows;
    const std::vector<Rgb> greys = {pack(0, 0, 0), pack(85, 85, 85), pack(170, 170, 170),
                                    pack(255, 255, 255)};
    for (const int shift : {0, 8}) {
        Picture p{w, h, {}};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int v = (x * 255 / (w - 1) + (shift ? y / shift : 0)) % 256;
                p.pixels.push_back(pack(v, v, v));
            }
        std::vector<std::uint8_t> indices(p.pixels.size());
        ASSERT_EQ(
            reason(palette::map_to_indices(p.view(), greys, true, std::nullopt, indices.data())),
            "");
        const std::vector<double> rows = blurred_error(p, greys, indices);
        double edge = 0, inner = 0;
        int edges = 0, inners = 0;
        // The first rows, where every run starts without error, left out.
        for (int y = 16; y + 2 < h; ++y) {
            const int in_band = y % palette::k_dither_band_rows;
            const bool at_edge = in_band == 0 || in_band == palette::k_dither_band_rows - 1;
            (at_edge ? edge : inner) += rows[static_cast<std::size_t>(y)];
            ++(at_edge ? edges : inners);
        }
        EXPECT_LT((edge / edges) / (inner / inners), 1.05) << "ramps shifted every " << shift;
    }
}

struct LiqCase {
    std::string name;
    int kind;
    int width, height;
    int colours;
};

void PrintTo(const LiqCase& c, std::ostream* os) { *os << c.name; }

// libimagequant's own remapping, dithered at level 1.0 as the reduction
// used to do it, on the reduction's team (so that the palette is the same).
// Its palette is taken before remapping, which rounds it to levels first:
// our dithering starts from that palette, libimagequant's own remapping
// otherwise from its floats, whose refinement then differs by a level here
// and there (up to ±1 % on small pictures, either way).
double libimagequant_error(const Picture& original, int colours) {
    double error = -1;
    const base::Status s = palette::with_team([&]() -> base::Status {
        std::vector<Rgb> rgba = original.pixels;
        for (Rgb& c : rgba) c |= 0xFF000000u;
        liq_attr* attr = liq_attr_create();
        liq_set_max_colors(attr, colours);
        liq_set_speed(attr, 4);
        liq_image* image =
            liq_image_create_rgba(attr, rgba.data(), original.width, original.height, 0);
        liq_result* result = nullptr;
        if (image && liq_image_quantize(image, attr, &result) == LIQ_OK) {
            std::vector<std::uint8_t> indices(rgba.size());
            liq_set_dithering_level(result, 1.0f);
            if (liq_get_palette(result) &&
                liq_write_remapped_image(result, image, indices.data(), indices.size()) == LIQ_OK) {
                const liq_palette* chosen = liq_get_palette(result);
                std::vector<Rgb> entries;
                for (unsigned i = 0; i < chosen->count; ++i)
                    entries.push_back(
                        pack(chosen->entries[i].r, chosen->entries[i].g, chosen->entries[i].b));
                error = error_of(original, entries, indices);
            }
            liq_result_destroy(result);
        }
        liq_image_destroy(image);
        liq_attr_destroy(attr);
        return {};
    });
    EXPECT_TRUE(s);
    return error;
}

class AgainstLibimagequant : public ::testing::TestWithParam<LiqCase> {};

TEST_P(AgainstLibimagequant, ErrorWithinHalfAPercent) {
    const LiqCase& c = GetParam();
    const Picture original = generated(c.kind, c.width, c.height);
    Picture p = original;
    std::vector<Rgb> chosen;
    std::vector<std::uint8_t> indices(p.pixels.size());
    ASSERT_EQ(
        reason(palette::reduce_to_indices(p.view(), {c.colours, true}, chosen, indices.data())),
        "");
    const double ours = error_of(original, chosen, indices);
    const double theirs = libimagequant_error(original, c.colours);
    ASSERT_GT(theirs, 0);
    EXPECT_LT(std::fabs(ours / theirs - 1), 0.005) << ours << " against " << theirs;
}

INSTANTIATE_TEST_SUITE_P(Pictures, AgainstLibimagequant,
                         ::testing::Values(LiqCase{"ramps_256", 0, 400, 300, 256},
                                           LiqCase{"waves_256", 1, 400, 300, 256},
                                           LiqCase{"rings_256", 2, 400, 300, 256},
                                           LiqCase{"waves_16", 1, 320, 240, 16},
                                           LiqCase{"rings_16", 2, 320, 240, 16}),
                         testing_support::CaseName());

}  // namespace
