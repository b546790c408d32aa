// SPDX-License-Identifier: GPL-3.0-or-later
// --transparent on every format that marks transparency: the pixels a file
// marks fully transparent take the colour, the others keep theirs, and
// without the option the file converts as it always did.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "format-cpp/reader.hpp"
#include "tests/support/bmp_builder.hpp"
#include "tests/support/ico_builder.hpp"
#include "tests/support/png_writer.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_helpers.hpp"
#include "tests/support/tga_builder.hpp"

namespace {

using testing_support::Bytes;
using Rgb = std::uint32_t;

constexpr Rgb rgb(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); }
constexpr Rgb k_red = rgb(255, 0, 0);
constexpr Rgb k_blue = rgb(0, 0, 255);
constexpr Rgb k_green = rgb(0, 255, 0);  // the colour given to --transparent

// Pictures of two pixels side by side, the left one marked transparent
// (hiding red) unless the case says otherwise, the right one opaque blue.
Bytes png_rgba(int depth, std::uint16_t left_alpha) {
    testing_support::PngPicture p;
    p.width = 2;
    p.colour_type = 6;
    p.bit_depth = depth;
    const std::uint16_t full = depth == 16 ? 0xFFFF : 0xFF;
    p.samples = {full, 0, 0, left_alpha, 0, 0, full, full};
    return testing_support::write_png(p);
}

Bytes png_palette_trns() {
    testing_support::PngPicture p;
    p.width = 2;
    p.colour_type = 3;
    p.palette = {k_red, k_blue};
    p.palette_alpha = {0};
    p.samples = {0, 1};
    return testing_support::write_png(p);
}

Bytes png_keyed(int colour_type, int depth) {
    testing_support::PngPicture p;
    p.width = 2;
    p.colour_type = colour_type;
    p.bit_depth = depth;
    if (colour_type == 0) {
        p.samples = {0x40, 0x80};
        p.transparent = {0x40};
        if (depth == 16) {
            p.samples = {0x4000, 0x4001};  // the same top byte: only the first is the key
            p.transparent = {0x4000};
        }
    } else {
        p.samples = {255, 0, 0, 0, 0, 255};
        p.transparent = {255, 0, 0};
    }
    return testing_support::write_png(p);
}

// GIF89a, 2 x 1, global table red and blue, background index 1, a graphic
// control block making index 0 transparent, image data 0, 1 (LZW, code size 2).
Bytes gif_transparent_index() {
    return {'G', 'I', 'F', '8',  '9',  'a',  2, 0, 1, 0,    0x80, 1, 0,    0xFF, 0,
            0,   0,   0,   0xFF, 0x21, 0xF9, 4, 1, 0, 0,    0,    0, 0x2C, 0,    0,
            0,   0,   2,   0,    1,    0,    0, 2, 2, 0x44, 0x0A, 0, 0x3B};
}

Bytes ico_alpha() {
    testing_support::IconImage image;
    image.data = testing_support::make_icon_dib(2, 1, 32, {0x00FF0000u, 0xFF0000FFu});
    image.width = 2;
    image.height = 1;
    image.bits = 32;
    return testing_support::make_ico({image});
}

// With 8 bits a pixel the image's colour-table rows are taken from the file
// as they lie, and turned into colours before the mask is applied.
Bytes ico_mask(bool masked, int bits = 24) {
    testing_support::IconImage image;
    image.data = bits == 8
                     ? testing_support::make_icon_dib(2, 1, 8, {0, 1}, {k_red, k_blue}, masked)
                     : testing_support::make_icon_dib(2, 1, 24, {k_red, k_blue}, {}, masked);
    image.width = 2;
    image.height = 1;
    image.bits = bits;
    return testing_support::make_ico({image});
}

// An 8-bit icon image whose mask marks its first pixel, with a table that
// holds the colour for transparent pixels: it stays one of indices.
Bytes ico8_first_masked(const std::vector<Rgb>& table) {
    testing_support::IconImage image;
    image.data = testing_support::make_icon_dib(2, 1, 8, {0, 1}, table);
    image.data[image.data.size() - 4] = 0x80;
    image.width = 2;
    image.height = 1;
    image.bits = 8;
    return testing_support::make_ico({image});
}

Bytes tga_alpha(std::uint8_t descriptor) {
    testing_support::TgaHeader h;
    h.width = 2;
    h.height = 1;
    h.depth = 32;
    h.descriptor = descriptor;
    return testing_support::make_tga(h, {0, 0, 255, 0, 255, 0, 0, 255});
}

Bytes bmp_alpha_mask(std::uint32_t alpha_mask) {
    testing_support::DibLayout d;
    d.header_size = 124;
    d.width = 2;
    d.height = 1;
    d.bits = 32;
    d.compression = 3;
    d.masks = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, alpha_mask};
    d.pixels = testing_support::pack_rows(2, 1, 32, {0x00FF0000u, 0xFF0000FFu});
    return testing_support::make_bmp(d);
}

struct Case {
    const char* name;
    Bytes (*make)();
    std::vector<Rgb> plain;        // the colours without the option
    std::vector<Rgb> transparent;  // with --transparent 00FF00
};

std::vector<Rgb> colours_of(const std::string& kpal) {
    const Bytes bytes = testing_support::read_bytes(kpal);
    format::MemorySource source(bytes);
    format::Picture picture;
    std::vector<Rgb> out;
    if (format::read_kpal(source, picture) != format::ReadStatus::ok) return out;
    const base::IndexedPicture view = picture.view();
    for (int y = 0; y < view.height; ++y)
        for (int x = 0; x < view.width; ++x) out.push_back(view.colour(x, y));
    return out;
}

class Transparent : public ::testing::TestWithParam<Case> {};

TEST_P(Transparent, MarkedPixelsTakeTheColourAndNoOthers) {
    const Case& c = GetParam();
    testing_support::TempDir dir;
    const std::string input = dir.file("picture");
    const Bytes file = c.make();
    ASSERT_FALSE(file.empty());
    testing_support::write_bytes(input, file);
    const auto plain = testing_support::run_converter({input}, 30);
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(colours_of(input + ".kpal"), c.plain);
    for (const char* colour : {"00FF00", "#00ff00"}) {
        const auto r = testing_support::run_converter({"--transparent", colour, input}, 30);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(colours_of(input + ".kpal"), c.transparent) << colour;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Transparent,
    ::testing::Values(
        Case{"png_rgba_8", [] { return png_rgba(8, 0); }, {k_red, k_blue}, {k_green, k_blue}},
        Case{"png_rgba_16", [] { return png_rgba(16, 0); }, {k_red, k_blue}, {k_green, k_blue}},
        Case{"png_rgba_16_alpha_1_is_not_transparent",
             [] { return png_rgba(16, 1); },
             {k_red, k_blue},
             {k_red, k_blue}},
        Case{"png_rgba_8_half_alpha",
             [] { return png_rgba(8, 128); },
             {k_red, k_blue},
             {k_red, k_blue}},
        Case{"png_palette_trns", png_palette_trns, {k_red, k_blue}, {k_green, k_blue}},
        Case{"png_grey_key",
             [] { return png_keyed(0, 8); },
             {rgb(0x40, 0x40, 0x40), rgb(0x80, 0x80, 0x80)},
             {k_green, rgb(0x80, 0x80, 0x80)}},
        Case{"png_grey_16_key",
             [] { return png_keyed(0, 16); },
             {rgb(0x40, 0x40, 0x40), rgb(0x40, 0x40, 0x40)},
             {k_green, rgb(0x40, 0x40, 0x40)}},
        Case{"png_rgb_key", [] { return png_keyed(2, 8); }, {k_red, k_blue}, {k_green, k_blue}},
        Case{"gif_transparent_index", gif_transparent_index, {k_red, k_blue}, {k_green, k_blue}},
        Case{"ico_alpha", ico_alpha, {k_red, k_blue}, {k_green, k_blue}},
        Case{"ico_and_mask", [] { return ico_mask(true); }, {k_red, k_blue}, {k_green, k_green}},
        Case{"ico_no_mask", [] { return ico_mask(false); }, {k_red, k_blue}, {k_red, k_blue}},
        Case{"ico_8_bits_and_mask",
             [] { return ico_mask(true, 8); },
             {k_red, k_blue},
             {k_green, k_green}},
        Case{"ico_8_mask_colour_in_the_table",
             [] {
                 return ico8_first_masked({k_red, k_blue, k_green});
             },
             {k_red, k_blue},
             {k_green, k_blue}},
        Case{"tga_32_alpha_bits", [] { return tga_alpha(8); }, {k_red, k_blue}, {k_green, k_blue}},
        Case{"tga_32_without_alpha_bits",
             [] { return tga_alpha(0); },
             {k_red, k_blue},
             {k_red, k_blue}},
        Case{"bmp_alpha_mask",
             [] { return bmp_alpha_mask(0xFF000000u); },
             {k_red, k_blue},
             {k_green, k_blue}},
        Case{"bmp_without_alpha_mask",
             [] { return bmp_alpha_mask(0); },
             {k_red, k_blue},
             {k_red, k_blue}}),
    testing_support::CaseName());

// The hidden colours behind transparent pixels no longer count: 300 colours
// under alpha 0 and one visible colour convert with --transparent.
TEST(Transparent, HiddenColoursNoLongerCount) {
    testing_support::PngPicture p;
    p.width = 301;
    p.colour_type = 6;
    for (int x = 0; x < 300; ++x) {
        p.samples.insert(p.samples.end(), {static_cast<std::uint16_t>(x % 256),
                                           static_cast<std::uint16_t>(x / 256), 7, 0});
    }
    p.samples.insert(p.samples.end(), {0, 0, 255, 255});
    testing_support::TempDir dir;
    const std::string input = dir.file("sprite.png");
    testing_support::write_bytes(input, testing_support::write_png(p));
    const auto refused = testing_support::run_converter({input}, 30);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("301 colours"), std::string::npos) << refused.err;
    const auto r = testing_support::run_converter({"--transparent", "FF00FF", input}, 30);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<Rgb> expected(300, rgb(255, 0, 255));
    expected.push_back(k_blue);
    EXPECT_EQ(colours_of(input + ".kpal"), expected);
}

}  // namespace
