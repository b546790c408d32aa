// SPDX-License-Identifier: GPL-3.0-or-later
// The colours the window uploads for a block of the picture: rows turned the
// right way up, palette bytes in ARGB order, black where nothing was decoded.
#include <gtest/gtest.h>

#include <vector>

#include "base/indexed_picture.hpp"
#include "format-cpp/reader.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A 5 x 4 picture read from a run-length file whose data stop after `pairs`
// pairs of one pixel each, indices 0, 1, 2, 3, 0, ... in pixel order;
// colour_count 3, so index 3 is outside the palette.
format::Picture partly_decoded(int pairs) {
    Bytes file = {'L', 'A', 'P', 'K',  5,    0,    4,    0,    1,    25,   0,    0,   0,
                  0,   0,   3,   0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
    for (int i = 0; i < pairs; ++i) {
        file.push_back(1);
        file.push_back(static_cast<std::uint8_t>(i % 4));
    }
    format::MemorySource source(file);
    format::Picture picture;
    const auto status = format::read_kpal(source, picture);
    EXPECT_EQ(status, pairs >= 20 ? format::ReadStatus::ok : format::ReadStatus::not_enough_data);
    return picture;
}

std::uint32_t argb(format::Rgb c) {
    return 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// The colour of pixel (x, y), row 0 at the top, worked out from pixel order
// (bottom row first) and the count of decoded pixels.
format::Rgb expected_colour(const format::Picture& p, int x, int y) {
    const std::uint64_t at = static_cast<std::uint64_t>(p.height - 1 - y) * p.width + x;
    return at < p.decoded ? p.palette[p.indices[at]] : 0;
}

TEST(PictureBlock, PaletteTurnsIntoOpaqueArgb) {
    const format::Picture picture = partly_decoded(20);
    const auto colours = base::argb_colours(picture.palette);
    EXPECT_EQ(colours[0], 0xFF112233u);
    EXPECT_EQ(colours[1], 0xFF445566u);
    EXPECT_EQ(colours[2], 0xFF778899u);
    EXPECT_EQ(colours[3], 0xFF000000u);
    EXPECT_EQ(colours[255], 0xFF000000u);
}

class PictureBlock : public ::testing::TestWithParam<int> {};

// Every block of the picture, checked against the reader's own per-pixel
// colour, with a pitch wider than the block whose padding must stay as it was.
TEST_P(PictureBlock, EveryBlockMatchesThePixelColours) {
    const format::Picture picture = partly_decoded(GetParam());
    const base::IndexedPicture view = picture.view();
    const auto colours = base::argb_colours(view.palette);
    constexpr std::uint32_t k_untouched = 0x5A5A5A5Au;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            for (int h = 1; y + h <= picture.height; ++h)
                for (int w = 1; x + w <= picture.width; ++w) {
                    const std::size_t pitch = static_cast<std::size_t>(w) + 3;
                    std::vector<std::uint32_t> out(pitch * h, k_untouched);
                    base::fill_argb_block(view, colours, x, y, w, h, out.data(), pitch);
                    for (int r = 0; r < h; ++r)
                        for (std::size_t c = 0; c < pitch; ++c) {
                            const std::uint32_t want =
                                c < static_cast<std::size_t>(w)
                                    ? argb(expected_colour(picture, x + static_cast<int>(c), y + r))
                                    : k_untouched;
                            ASSERT_EQ(out[r * pitch + c], want)
                                << "block " << x << "," << y << " " << w << "x" << h << " at " << c
                                << "," << r;
                        }
                    for (int r = 0; r < h; ++r)
                        for (int c = 0; c < w; ++c)
                            ASSERT_EQ(view.colour(x + c, y + r),
                                      expected_colour(picture, x + c, y + r));
                }
}

// Complete, stopped inside a row, stopped at a row end, nothing decoded.
INSTANTIATE_TEST_SUITE_P(DecodedPixels, PictureBlock, ::testing::Values(20, 13, 10, 0));

}  // namespace
