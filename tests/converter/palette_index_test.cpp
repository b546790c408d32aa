// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/palette_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/bitmap.hpp"

namespace {

using base::Bitmap;
using base::PixelFormat;
using base::Rgb;

// A bitmap of the given format whose pixel (x, y) has colour colours[y * w + x].
Bitmap make_bitmap(int w, int h, PixelFormat format, const std::vector<Rgb>& colours) {
    auto created = platform::create_bitmap(w, h, format);
    EXPECT_TRUE(created.ok());
    Bitmap b = std::move(created.value());
    std::vector<Rgb> entries;  // indexed8: one table entry a distinct colour, filled from the top
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Rgb c = colours[static_cast<std::size_t>(y) * w + x];
            std::uint8_t* p = b.row(y);
            switch (format) {
                case PixelFormat::bgr24:
                    p += 3 * x;
                    break;
                case PixelFormat::bgrx32:
                    p += 4 * x;
                    p[3] = static_cast<std::uint8_t>(x * 37 + y);
                    break;
                case PixelFormat::indexed8: {
                    // Every colour gets its own table entry, counting down from 255 in row order
                    // from the top, so that palette order cannot come from table order.
                    auto it = std::find(entries.begin(), entries.end(), c);
                    if (it == entries.end()) it = entries.insert(entries.end(), c);
                    p[x] = static_cast<std::uint8_t>(255 - (it - entries.begin()));
                    b.colour_table()[p[x]] = c;
                    continue;
                }
            }
            p[0] = static_cast<std::uint8_t>(c >> 16);
            p[1] = static_cast<std::uint8_t>(c >> 8);
            p[2] = static_cast<std::uint8_t>(c);
        }
    }
    return b;
}

class PaletteIndex : public ::testing::TestWithParam<PixelFormat> {};

TEST_P(PaletteIndex, PaletteInOrderOfFirstOccurrenceBottomRowFirst) {
    // Top row red red blue, bottom row green red green.
    const Rgb red = 0x0000FF, green = 0x00FF00, blue = 0xFF0000;
    const Bitmap b = make_bitmap(3, 2, GetParam(), {red, red, blue, green, red, green});
    converter::IndexedBitmap out;
    ASSERT_EQ(converter::index_picture(b, out), converter::IndexStatus::ok);
    EXPECT_EQ(out.palette, (std::vector<Rgb>{green, red, blue}));
    const std::vector<std::uint8_t> indices(out.indices.data(), out.indices.data() + 6);
    EXPECT_EQ(indices, (std::vector<std::uint8_t>{0, 1, 0, 1, 1, 2}));
}

TEST_P(PaletteIndex, ExactlyTwoHundredFiftySixColoursFit) {
    std::vector<Rgb> colours;
    for (int i = 0; i < 256; ++i) colours.push_back(static_cast<Rgb>(i) * 0x010101u);
    converter::IndexedBitmap out;
    EXPECT_EQ(converter::index_picture(make_bitmap(16, 16, GetParam(), colours), out),
              converter::IndexStatus::ok);
    EXPECT_EQ(out.palette.size(), 256u);
    // Pixel order starts at the bottom-left pixel: colour 240 is index 0.
    EXPECT_EQ(out.palette[0], 240u * 0x010101u);
}

TEST(PaletteIndexDirect, TwoHundredFiftySeventhColourStops) {
    std::vector<Rgb> colours;
    for (int i = 0; i < 257; ++i) colours.push_back(static_cast<Rgb>(i * 7919) & 0xFFFFFF);
    converter::IndexedBitmap out;
    EXPECT_EQ(converter::index_picture(make_bitmap(257, 1, PixelFormat::bgr24, colours), out),
              converter::IndexStatus::too_many_colours);
}

TEST(PaletteIndexDirect, FourthByteOfThirtyTwoBitPixelsPlaysNoPart) {
    const Bitmap b = make_bitmap(4, 1, PixelFormat::bgrx32, {5, 5, 5, 5});
    converter::IndexedBitmap out;
    ASSERT_EQ(converter::index_picture(b, out), converter::IndexStatus::ok);
    EXPECT_EQ(out.palette.size(), 1u);
}

TEST(PaletteIndexIndexed, TableEntriesOfEqualColourShareOneIndex) {
    auto created = platform::create_bitmap(3, 1, PixelFormat::indexed8);
    ASSERT_TRUE(created.ok());
    Bitmap& b = created.value();
    b.row(0)[0] = 9;
    b.row(0)[1] = 200;
    b.row(0)[2] = 3;  // an entry the file did not define reads black
    b.colour_table()[9] = 0x123456;
    b.colour_table()[200] = 0x123456;
    converter::IndexedBitmap out;
    ASSERT_EQ(converter::index_picture(b, out), converter::IndexStatus::ok);
    EXPECT_EQ(out.palette, (std::vector<Rgb>{0x123456, 0}));
}

INSTANTIATE_TEST_SUITE_P(Formats, PaletteIndex,
                         ::testing::Values(PixelFormat::bgr24, PixelFormat::bgrx32,
                                           PixelFormat::indexed8));

}  // namespace
