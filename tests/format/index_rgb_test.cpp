// SPDX-License-Identifier: GPL-3.0-or-later
// kpal_index_rgb followed by kpal_encode gives the converter's bytes: the
// same RGB pictures, as PNG files through the converter and as pixels
// through libkpal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/kpal.h"
#include "tests/support/convert_bytes.hpp"
#include "tests/support/png_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The colour is a plain function pointer, so the lambdas in the table cannot capture anything. Row
// 0 is the top row.
struct Case {
    const char* name;
    int width;
    int height;
    unsigned (*colour)(int x, int y);  // 0xRRGGBB
};

// Lays the picture out top row first, three bytes a pixel in the order red, green, blue, which
// serves both the PNG writer and kpal_index_rgb: 0x112233 becomes 0x11, 0x22, 0x33.
Bytes rgb_of(const Case& c) {
    Bytes rgb;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const unsigned v = c.colour(x, y);
            rgb.insert(rgb.end(),
                       {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                        static_cast<std::uint8_t>(v)});
        }
    }
    return rgb;
}

TEST(KpalIndexRgb, WithEncodeGivesTheConvertersBytes) {
    // The bands are 300 pixels long over rows of 37, so the 851 pixels give three colours whose
    // borders fall inside rows.
    const Case cases[] = {
        {"bands_across_rows", 37, 23, [](int x, int y) { return (y * 37 + x) / 300 * 0x112233u; }},
        {"one_colour", 100, 100, [](int, int) { return 0x808080u; }},
        {"noise_of_256_colours", 64, 64,
         [](int x, int y) { return static_cast<unsigned>((x * 7 + y * 13) % 256) * 0x010101u; }},
        {"top_row_differs", 5, 3, [](int x, int y) { return y == 0 && x > 2 ? 0xFFu : 0u; }},
    };
    testing_support::TempDir dir;
    for (const Case& c : cases) {
        const Bytes rgb = rgb_of(c);
        testing_support::PngPicture png;
        png.width = c.width;
        png.height = c.height;
        png.samples.assign(rgb.begin(), rgb.end());
        const std::string path = dir.file(std::string(c.name) + ".png");
        const Bytes converted =
            testing_support::convert_bytes(path, testing_support::write_png(png));
        ASSERT_FALSE(converted.empty()) << c.name;

        kpal_info info;
        Bytes indices(static_cast<std::size_t>(c.width) * c.height);
        ASSERT_EQ(kpal_index_rgb(rgb.data(), c.width, c.height, &info, indices.data()), KPAL_OK);
        // The bound depends on the colour count, which kpal_index_rgb has just set in info, so the
        // order of these calls matters.
        Bytes file(kpal_encode_bound(c.width, c.height, info.colour_count));
        std::size_t written = 0;
        ASSERT_EQ(kpal_encode(&info, indices.data(), file.data(), file.size(), &written), KPAL_OK);
        // The buffer was sized by an upper bound; uncut, it could differ from the converter's file
        // in length alone.
        file.resize(written);
        EXPECT_EQ(file, converted) << c.name;
    }
}

}  // namespace
