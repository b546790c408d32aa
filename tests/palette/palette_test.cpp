// SPDX-License-Identifier: GPL-3.0-or-later
#include "palette/palette.hpp"
#include "tests/palette/pictures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_helpers.hpp"

// The OpenMP runtime libimagequant runs on (kpal_palette links it).
extern "C" {
// Declared by hand so that the test compiles without the OpenMP header. C linkage is needed for
// the names to match the runtime's.
int omp_get_max_threads(void);
void omp_set_num_threads(int threads);
}

namespace {

using palette_pictures::channel;
using palette_pictures::next_random;
using palette_pictures::pack;
using palette_pictures::Picture;

// The reason of a failure, "" on success: compared with "" it shows the reason.
std::string reason(const base::Status& s) { return s ? std::string() : s.error().message; }

using palette::Rgb;

// Smooth diagonal colour ramps with a little noise: thousands of colours.
Picture photo(int w, int h) {
    // Red rises with x, green with y and blue along the diagonal. The generator starts from the
    // same state on each call, so two calls of one size give equal pictures.
    Picture p{w, h, {}};
    std::uint64_t state = 7;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The remainder is 0 to 8, so the shift gives -4 to 4; one value is added to all three
            // channels of a pixel.
            const int noise = static_cast<int>(next_random(state) % 9) - 4;
            // The clamp matters at the dark edge: pack does not mask, and a level of -4 converted
            // to unsigned would set the bits of the other channels as well.
            auto level = [&](int v) { return std::clamp(v + noise, 0, 255); };
            p.pixels.push_back(
                pack(level(x * 255 / w), level(y * 255 / h), level((x + y) * 255 / (w + h))));
        }
    }
    return p;
}

// Every pixel an independent random colour.
Picture noise(int w, int h, std::uint64_t seed) {
    Picture p{w, h, {}};
    // next_random returns 31 bits; the mask keeps bits 24 to 30 out of the colour.
    for (int i = 0; i < w * h; ++i) p.pixels.push_back(next_random(seed) & 0xFFFFFFu);
    return p;
}

// Exactly `colours` distinct colours, each at least once, scattered.
Picture with_colours(int w, int h, int colours) {
    Picture p{w, h, {}};
    for (int i = 0; i < w * h; ++i) {
        // Stepping by the prime 7919 visits every k below colours, provided the picture has at
        // least that many pixels. With 257 colours, pixel 1 gets k = 209.
        const int k = (i * 7919) % colours;
        // Red equals k up to 255, which keeps the colours apart. For k = 256 the extra bit falls
        // on one already set in green (127), giving red 0, green 127, blue 0, still different from
        // k = 0 with its green of 255.
        p.pixels.push_back(pack(k, 255 - k / 2, (k * 37) % 256));
    }
    return p;
}

// Compares whole 32-bit values, so a stray bit above the three channels would count as another
// colour.
std::set<Rgb> distinct(const Picture& p) { return {p.pixels.begin(), p.pixels.end()}; }

// The nearest palette entry by a plain linear search: ties to the lowest index.
Rgb nearest_by_search(Rgb c, const std::vector<Rgb>& entries) {
    std::size_t best = 0;
    // Larger than any possible distance, 3 × 255² = 195075, so the first entry always replaces it.
    // The palette must hold at least one entry.
    int best_distance = 1 << 30;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        int d = 0;
        for (int ch = 0; ch < 3; ++ch) {
            const int diff = channel(c, ch) - channel(entries[i], ch);
            d += diff * diff;
        }
        // Strictly less: an equal distance further on does not displace the earlier entry.
        if (d < best_distance) best = i, best_distance = d;
    }
    return entries[best];
}

std::vector<Rgb> random_palette(int size, std::uint64_t seed) {
    std::vector<Rgb> entries;
    for (int i = 0; i < size; ++i) entries.push_back(next_random(seed) & 0xFFFFFFu);
    return entries;
}

// The picture is held as a function, so it is built when its test runs and not when the cases are
// registered.
struct ReduceCase {
    std::string name;
    std::function<Picture()> make;
    int colours;
    bool dither;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Failures then show the case's name.
void PrintTo(const ReduceCase& c, std::ostream* os) { *os << c.name; }

class Reduce : public ::testing::TestWithParam<ReduceCase> {};

TEST_P(Reduce, AtMostThatManyColoursAndTheSameEveryRun) {
    const ReduceCase& c = GetParam();
    const Picture original = c.make();
    // A picture with few enough colours is left as it is, so without this check the test could
    // pass with no reduction done.
    ASSERT_GT(distinct(original).size(), static_cast<std::size_t>(c.colours));
    Picture first = original;
    ASSERT_EQ(reason(palette::reduce_colours(first.view(), {c.colours, c.dither})), "");
    const std::set<Rgb> colours = distinct(first);
    EXPECT_LE(colours.size(), static_cast<std::size_t>(c.colours));
    for (Rgb v : colours) EXPECT_EQ(v >> 24, 0u) << "bits 24-31 must stay zero";

    // Again, with the caller's OpenMP team at another size each time: the
    // result must not change, and the caller's setting must come back.
    for (int threads : {1, 3, 16}) {
        omp_set_num_threads(threads);
        // The reduction works in place, so each run needs a fresh copy of the original.
        Picture again = original;
        ASSERT_EQ(reason(palette::reduce_colours(again.view(), {c.colours, c.dither})), "");
        EXPECT_EQ(again.pixels, first.pixels) << threads << " threads";
        EXPECT_EQ(omp_get_max_threads(), threads);
    }
}

// one_more_than_256 is the tightest case, where a single colour has to go. The pictures one pixel
// high or wide cover the shapes in which a pixel lacks neighbours in one direction.
INSTANTIATE_TEST_SUITE_P(
    Pictures, Reduce,
    ::testing::Values(ReduceCase{"photo_256_dithered", [] { return photo(300, 200); }, 256, true},
                      ReduceCase{"photo_256_plain", [] { return photo(300, 200); }, 256, false},
                      ReduceCase{"photo_16_dithered", [] { return photo(97, 61); }, 16, true},
                      ReduceCase{"noise_2_plain", [] { return noise(64, 64, 3); }, 2, false},
                      ReduceCase{"one_row_7", [] { return noise(1000, 1, 5); }, 7, true},
                      ReduceCase{"one_column_7", [] { return noise(1, 1000, 5); }, 7, false},
                      ReduceCase{"one_more_than_256", [] { return with_colours(40, 40, 257); }, 256,
                                 false},
                      ReduceCase{"one_colour", [] { return photo(50, 50); }, 1, true}),
    testing_support::CaseName());

TEST(Reduce, GoodReductionKeepsTheErrorSmall) {
    // A gradient of 4096 colours in 256: every pixel within a few levels.
    Picture p = photo(256, 256);
    // Copied before the call, which overwrites the pixels.
    const Picture original = p;
    ASSERT_EQ(reason(palette::reduce_colours(p.view(), {256, false})), "");
    double squared = 0;
    for (std::size_t i = 0; i < p.pixels.size(); ++i) {
        for (int ch = 0; ch < 3; ++ch) {
            const int d = channel(p.pixels[i], ch) - channel(original.pixels[i], ch);
            squared += d * d;
        }
    }
    // The mean squared error over all channels of all pixels. A limit of 30 is a typical error of
    // about 5.5 levels; being a mean, it still lets single pixels lie further off.
    EXPECT_LT(squared / (3.0 * static_cast<double>(p.pixels.size())), 30.0);
}

TEST(Reduce, OneColourIsTheMean) {
    // Red sums to 60 and green to 120, giving 15 and 30. Blue sums to 181, and 45.25 becomes 45.
    Picture p{2, 2, {pack(0, 0, 0), pack(10, 20, 30), pack(20, 40, 60), pack(30, 60, 91)}};
    ASSERT_EQ(reason(palette::reduce_colours(p.view(), {1, true})), "");
    EXPECT_EQ(p.pixels, std::vector<Rgb>(4, pack(15, 30, 45)));
}

// picture_colours must not exceed colours, as only then is the picture expected to stay unchanged.
struct FewCase {
    std::string name;
    int picture_colours;
    int colours;
};

void PrintTo(const FewCase& c, std::ostream* os) { *os << c.name; }

class ReduceFewColours : public ::testing::TestWithParam<std::tuple<FewCase, bool>> {};

TEST_P(ReduceFewColours, PictureIsLeftAsItIs) {
    const auto& [c, dither] = GetParam();
    // 33 × 17 is 561 pixels, enough for with_colours to place up to 256 colours at least once
    // each.
    Picture p = with_colours(33, 17, c.picture_colours);
    const Picture original = p;
    ASSERT_EQ(reason(palette::reduce_colours(p.view(), {c.colours, dither})), "");
    EXPECT_EQ(p.pixels, original.pixels);
}

INSTANTIATE_TEST_SUITE_P(Counts, ReduceFewColours,
                         ::testing::Combine(::testing::Values(FewCase{"exactly_256", 256, 256},
                                                              FewCase{"fewer_than_asked", 5, 256},
                                                              FewCase{"exactly_3", 3, 3},
                                                              FewCase{"single_colour", 1, 1}),
                                            ::testing::Bool()),
                         [](const auto& param_info) {
                             // The suffix keeps the names unique, which GoogleTest requires, since
                             // each case runs both with and without dithering.
                             return std::get<0>(param_info.param).name +
                                    (std::get<1>(param_info.param) ? "_dithered" : "_plain");
                         });

struct MapCase {
    std::string name;
    std::function<Picture()> make;
    std::vector<Rgb> entries;
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

std::vector<MapCase> map_cases() {
    std::vector<Rgb> repeated = random_palette(40, 11);
    // The first 20 entries come again at the end, 60 in all. The tests compare colours and not
    // indices, so either copy is a right answer.
    repeated.insert(repeated.end(), repeated.begin(), repeated.begin() + 20);
    // Entries on both sides of the 8-level steps at which colour space is cut up.
    std::vector<Rgb> steps;
    // Each v is one below a multiple of 8: for 7 the pair is (7, 248, 3) and (8, 247, 3). Red and
    // green thus cross a step in opposite directions between two neighbouring entries.
    for (int v = 7; v < 256; v += 24)
        steps.push_back(pack(v, 255 - v, v / 2)), steps.push_back(pack(v + 1, 254 - v, v / 2));
    std::vector<Rgb> greys;
    for (int v = 0; v < 256; v += 17) greys.push_back(pack(v, v, v));
    return {
        {"noise_onto_256", [] { return noise(128, 96, 1); }, random_palette(256, 2)},
        {"photo_onto_16", [] { return photo(120, 80); }, random_palette(16, 3)},
        {"noise_onto_repeated_entries", [] { return noise(64, 64, 4); }, repeated},
        {"noise_onto_entries_at_steps", [] { return noise(100, 100, 6); }, steps},
        {"photo_onto_greys", [] { return photo(90, 90); }, greys},
        // Equal distances: pack(5,0,0) is 25 from both; the lower index wins.
        {"tie_lower_index_first",
         [] {
             // The next case has the same pixel with the two entries swapped, so a rule such as
             // "the darker wins" would fail one of them.
             return Picture{1, 1, {pack(5, 0, 0)}};
         },
         {pack(10, 0, 0), pack(0, 0, 0)}},
        {"tie_lower_index_second",
         [] {
             return Picture{1, 1, {pack(5, 0, 0)}};
         },
         {pack(0, 0, 0), pack(10, 0, 0)}},
        {"tie_across_channels",
         [] {
             // Each of the three entries differs by 3 in one channel, a distance of 9, so the
             // first one, (100, 100, 103), must win whichever channel the difference is in.
             return Picture{1, 1, {pack(100, 100, 100)}};
         },
         {pack(100, 100, 103), pack(103, 100, 100), pack(100, 97, 100)}},
        {"one_entry", [] { return noise(31, 7, 9); }, {pack(1, 2, 3)}},
    };
}

class MapToPalette : public ::testing::TestWithParam<MapCase> {};

// The result must be exact, equal to the plain search for every pixel, and not just close to it.
TEST_P(MapToPalette, WithoutDitherEveryPixelGetsItsNearestColour) {
    const MapCase& c = GetParam();
    Picture p = c.make();
    const Picture original = p;
    ASSERT_EQ(reason(palette::map_to_palette(p.view(), c.entries, false)), "");
    for (std::size_t i = 0; i < p.pixels.size(); ++i) {
        ASSERT_EQ(p.pixels[i], nearest_by_search(original.pixels[i], c.entries)) << "pixel " << i;
    }
}

// Dithering may pick an entry other than the nearest, so only membership of the palette is
// checked.
TEST_P(MapToPalette, WithDitherEveryPixelIsAPaletteEntry) {
    const MapCase& c = GetParam();
    Picture p = c.make();
    ASSERT_EQ(reason(palette::map_to_palette(p.view(), c.entries, true)), "");
    const std::set<Rgb> allowed(c.entries.begin(), c.entries.end());
    for (Rgb v : p.pixels) ASSERT_TRUE(allowed.count(v)) << std::hex << v;
}

INSTANTIATE_TEST_SUITE_P(Palettes, MapToPalette, ::testing::ValuesIn(map_cases()),
                         testing_support::CaseName());

TEST(MapToPalette, DitherKeepsTheMeanOfAFlatArea) {
    // Mid grey onto black and white: plain mapping makes it all white (128 is
    // nearer 255); dithering keeps the mean where it dithers, at
    // libimagequant's gamma, where level 128 stands at 0.434 of white: that
    // share of the pixels is white.
    Picture p{64, 64, std::vector<Rgb>(64 * 64, pack(128, 128, 128))};
    const std::vector<Rgb> black_white = {pack(0, 0, 0), pack(255, 255, 255)};
    Picture plain = p;
    ASSERT_EQ(reason(palette::map_to_palette(plain.view(), black_white, false)), "");
    // Per channel, 128 is 127 away from 255 and 128 away from 0, so every pixel turns white.
    EXPECT_EQ(distinct(plain), std::set<Rgb>{pack(255, 255, 255)});
    ASSERT_EQ(reason(palette::map_to_palette(p.view(), black_white, true)), "");
    const auto white = std::count(p.pixels.begin(), p.pixels.end(), pack(255, 255, 255));
    // Of 4096 pixels about 1778 should be white, with some 41 either way allowed.
    EXPECT_NEAR(static_cast<double>(white) / static_cast<double>(p.pixels.size()), 0.434, 0.01);
}

// Bad arguments: a one-line reason, and the picture untouched.
struct ErrorCase {
    std::string name;
    std::function<base::Status(palette::Pixels)> call;
    std::string reason;  // a part of the expected text
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

std::vector<ErrorCase> error_cases() {
    // Passes on the real pixel pointer with a false size, so that only the size is wrong. The
    // lambdas below capture by value because they run after this function has returned.
    auto claim = [](palette::Pixels p, int w, int h) { return palette::Pixels{p.data, w, h}; };
    // One row more than the largest picture, over a buffer of 64 pixels:
    // refused before a pixel is read.
    const int too_high = static_cast<int>(palette::max_pixels() / 32767 + 1);
    const std::vector<Rgb> two = {pack(0, 0, 0), pack(9, 9, 9)};
    return {
        {"no_data",
         [](palette::Pixels p) {
             return palette::reduce_colours({nullptr, p.width, p.height}, {8, false});
         },
         "no pixels"},
        {"zero_width",
         [=](palette::Pixels p) {
             return palette::reduce_colours(claim(p, 0, 4), {8, false});
         },
         "no pixels"},
        {"negative_height",
         [=](palette::Pixels p) { return palette::map_to_palette(claim(p, 4, -1), two, false); },
         "no pixels"},
        {"reduce_too_large",
         [=](palette::Pixels p) {
             // Dividing rounds down and one row is added, so 32767 × too_high is above the limit
             // whatever the limit is.
             return palette::reduce_colours(claim(p, 32767, too_high), {8, false});
         },
         "too large"},
        {"map_too_large",
         [=](palette::Pixels p) {
             return palette::map_to_palette(claim(p, 32767, too_high), two, true);
         },
         "too large"},
        {"empty_palette", [](palette::Pixels p) { return palette::map_to_palette(p, {}, false); },
         "1 to 256"},
        {"palette_of_257",
         [](palette::Pixels p) {
             // All 257 entries are the same colour, so the limit applies to the number of entries
             // and not to distinct colours.
             return palette::map_to_palette(p, std::vector<Rgb>(257, 0), true);
         },
         "1 to 256"},
    };
}

class Errors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, AreReportedAndLeaveThePictureAlone) {
    const ErrorCase& c = GetParam();
    Picture p = noise(8, 8, 1);
    const Picture original = p;
    const base::Status status = c.call(p.view());
    // Must be an ASSERT, as a status that succeeded has no error to read.
    ASSERT_FALSE(status.ok());
    const std::string& why = status.error().message;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    // Arguments have to be checked before the first pixel is written, because the functions work
    // in place.
    EXPECT_EQ(p.pixels, original.pixels);
}

INSTANTIATE_TEST_SUITE_P(Arguments, Errors, ::testing::ValuesIn(error_cases()),
                         testing_support::CaseName());

}  // namespace
