// SPDX-License-Identifier: GPL-3.0-or-later
// --keep-palette: a picture with a colour table of its own keeps it entry for
// entry (unused and repeated entries too) and each pixel its index; others
// convert as without it, with a warning; and a KPAL file written out as an
// indexed PNG comes back as the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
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
constexpr Rgb k_green = rgb(0, 255, 0);
constexpr Rgb k_white = rgb(255, 255, 255);

// A table whose order differs from the order of first occurrence, with a
// repeated entry (2 = 1) and an unused one (3).
const std::vector<Rgb> k_table = {k_blue, k_red, k_red, k_green};
const std::vector<std::uint8_t> k_indices = {1, 0, 2};  // three pixels in a row

Bytes png_palette(int depth, bool interlaced) {
    testing_support::PngPicture p;
    p.width = 3;
    p.colour_type = 3;
    p.bit_depth = depth;
    p.interlaced = interlaced;
    p.palette = k_table;
    p.samples.assign(k_indices.begin(), k_indices.end());
    return testing_support::write_png(p);
}

Bytes bmp8() { return testing_support::make_bmp8(3, 1, k_indices, k_table); }

// Four bits a pixel go through the decoder that holds the picture whole.
Bytes bmp4() {
    testing_support::DibLayout d;
    d.width = 3;
    d.height = 1;
    d.bits = 4;
    d.colours_used = 4;
    d.palette = k_table;
    d.pixels = testing_support::pack_rows(3, 1, 4, {1, 0, 2});
    return testing_support::make_bmp(d);
}

Bytes ico8() {
    testing_support::IconImage image;
    image.data = testing_support::make_icon_dib(3, 1, 8, {1, 0, 2}, k_table);
    image.width = 3;
    image.height = 1;
    image.bits = 8;
    return testing_support::make_ico({image});
}

// Colour-mapped, 8 bits an index; the map starts with black.
Bytes tga_mapped() {
    testing_support::TgaHeader h;
    h.map_type = 1;
    h.image_type = 1;
    h.map_length = 4;
    h.map_bits = 24;
    h.width = 3;
    h.height = 1;
    h.depth = 8;
    Bytes file = testing_support::make_tga(h, {2, 0, 3});
    const Bytes map = {0, 0, 0, 0, 0, 255, 255, 0, 0, 255, 255, 255};  // blue, green, red
    std::copy(map.begin(), map.end(), file.begin() + 18);
    return file;
}

// Colour-mapped with entries of 24 bits; the pixels' values as given.
Bytes tga_with_map(std::uint8_t type, std::uint8_t depth, std::uint16_t first,
                   const std::vector<Rgb>& map, const Bytes& body) {
    testing_support::TgaHeader h;
    h.map_type = 1;
    h.image_type = type;
    h.map_first = first;
    h.map_length = static_cast<std::uint16_t>(map.size());
    h.map_bits = 24;
    h.width = 3;
    h.height = 1;
    h.depth = depth;
    h.descriptor = 0x20;
    Bytes file = testing_support::make_tga(h, body);
    std::size_t at = 18;
    for (Rgb c : map) {
        file[at++] = static_cast<std::uint8_t>(c >> 16);
        file[at++] = static_cast<std::uint8_t>(c >> 8);
        file[at++] = static_cast<std::uint8_t>(c);
    }
    return file;
}

// 256 entries, none of them black.
std::vector<Rgb> no_black_256() {
    std::vector<Rgb> table;
    for (unsigned i = 0; i < 256; ++i) table.push_back(rgb(i, 255 - i, 7));
    return table;
}

// A KPAL file of one row, raw, with the given palette.
Bytes kpal_row(const std::vector<Rgb>& palette, const Bytes& indices) {
    const auto n = static_cast<unsigned>(palette.size());
    const auto w = static_cast<std::uint8_t>(indices.size());
    const unsigned offset = 16 + 3 * n;
    Bytes file = {'L',
                  'A',
                  'P',
                  'K',
                  w,
                  0,
                  1,
                  0,
                  0,
                  static_cast<std::uint8_t>(offset),
                  static_cast<std::uint8_t>(offset >> 8),
                  w,
                  0,
                  0,
                  0,
                  static_cast<std::uint8_t>(n)};
    for (Rgb c : palette) {
        for (int shift : {0, 8, 16}) file.push_back(static_cast<std::uint8_t>(c >> shift));
    }
    file.insert(file.end(), indices.begin(), indices.end());
    return file;
}

// An 8-bit icon image whose AND mask marks pixel 1 transparent.
Bytes ico8_masked() {
    testing_support::IconImage image;
    image.data = testing_support::make_icon_dib(3, 1, 8, {1, 0, 2}, k_table);
    image.data.back() = 0;
    image.data[image.data.size() - 4] = 0x40;  // the mask row: pixel 1
    image.width = 3;
    image.height = 1;
    image.bits = 8;
    return testing_support::make_ico({image});
}

// GIF89a, 2 x 1, a global table of red twice, pixels 0 and 1.
Bytes gif_repeated_entry() {
    return {'G', 'I',  'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, 255,  0,    0, 255, 0,
            0,   0x2C, 0,   0,   0,   0,   2, 0, 1, 0, 0,    2, 2, 0x44, 0x0A, 0, 0x3B};
}

struct Kpal {
    std::vector<Rgb> palette;
    std::vector<std::uint8_t> indices;  // top row first
};

Kpal read_kpal(const std::string& path) {
    const Bytes bytes = testing_support::read_bytes(path);
    format::MemorySource source(bytes);
    format::Picture picture;
    Kpal out;
    if (format::read_kpal(source, picture) != format::ReadStatus::ok) return out;
    const base::IndexedPicture view = picture.view();
    out.palette.assign(view.palette.begin(), view.palette.begin() + picture.palette_size);
    for (int y = 0; y < view.height; ++y)
        for (int x = 0; x < view.width; ++x) out.indices.push_back(view.row(y)[x]);
    return out;
}

struct Case {
    const char* name;
    Bytes (*make)();
    std::vector<Rgb> palette;
    std::vector<std::uint8_t> indices;
    std::vector<std::string> options = {};
};

class KeepPalette : public ::testing::TestWithParam<Case> {};

TEST_P(KeepPalette, TableAndIndicesAreTheFiles) {
    const Case& c = GetParam();
    testing_support::TempDir dir;
    const std::string input = dir.file("picture");
    const Bytes file = c.make();
    ASSERT_FALSE(file.empty());
    testing_support::write_bytes(input, file);
    std::vector<std::string> args = c.options;
    args.push_back("--keep-palette");
    args.push_back(input);
    const auto r = testing_support::run_converter(args, 30);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Kpal out = read_kpal(input + ".kpal");
    EXPECT_EQ(out.palette, c.palette);
    EXPECT_EQ(out.indices, c.indices);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, KeepPalette,
    ::testing::Values(
        Case{"png_8", [] { return png_palette(8, false); }, k_table, k_indices},
        Case{"png_2", [] { return png_palette(2, false); }, k_table, k_indices},
        Case{"png_interlaced", [] { return png_palette(8, true); }, k_table, k_indices},
        Case{"bmp_8", bmp8, k_table, k_indices}, Case{"bmp_4", bmp4, k_table, k_indices},
        Case{"ico_8", ico8, k_table, k_indices},
        Case{"tga_mapped", tga_mapped, {0, k_red, k_blue, k_white}, {2, 0, 3}},
        Case{"gif", gif_repeated_entry, {k_red, k_red}, {0, 1}},
        // The map's first entry stands for index 16: pixels
        // take their entry's place in the map.
        Case{"tga_first_entry_16",
             [] {
                 return tga_with_map(1, 8, 16, {k_red, k_green, k_blue}, {17, 16, 18});
             },
             {k_red, k_green, k_blue},
             {1, 0, 2}},
        Case{"tga_16_bit_indices",
             [] {
                 return tga_with_map(1, 16, 0, k_table, {1, 0, 0, 0, 2, 0});
             },
             k_table, k_indices},
        Case{"tga_256_without_black_rle",
             [] {
                 return tga_with_map(9, 8, 0, no_black_256(), {2, 255, 0, 7});
             },
             no_black_256(),
             {255, 0, 7}},
        Case{"kpal_256_without_black",
             [] {
                 return kpal_row(no_black_256(), {255, 0, 255});
             },
             no_black_256(),
             {255, 0, 255}},
        // The mask's transparent pixel takes the first green entry.
        Case{"ico_8_masked", ico8_masked, k_table, {1, 3, 2}, {"--transparent", "00FF00"}}),
    testing_support::CaseName());

// Pictures whose colours come from no table of the file's: converted as
// without the option, with one warning line.
TEST(KeepPalette, PictureWithoutTableWarnsAndConverts) {
    testing_support::PngPicture grey;
    grey.width = 2;
    grey.colour_type = 0;
    grey.samples = {0x80, 0x40};
    testing_support::PngPicture colour;
    colour.width = 2;
    colour.samples = {0, 0, 255, 255, 0, 0};
    for (const auto& [picture, palette] :
         {std::pair{grey, std::vector<Rgb>{rgb(0x80, 0x80, 0x80), rgb(0x40, 0x40, 0x40)}},
          std::pair{colour, std::vector<Rgb>{k_blue, k_red}}}) {
        testing_support::TempDir dir;
        const std::string input = dir.file("picture.png");
        testing_support::write_bytes(input, testing_support::write_png(picture));
        const auto r = testing_support::run_converter({"--keep-palette", input}, 30);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "converter: " + input +
                             ": warning: no colour table to keep; the palette is made from its "
                             "colours\n");
        EXPECT_EQ(read_kpal(input + ".kpal").palette, palette);
    }
}

// --transparent keeps the table as it is: transparent pixels take its first
// entry of the colour, and a table without the colour fails the picture.
TEST(KeepPalette, TransparentTakesTheTablesFirstEntryOfTheColour) {
    testing_support::PngPicture p;
    p.width = 3;
    p.colour_type = 3;
    p.palette = {k_red, k_blue, k_green, k_green};
    p.palette_alpha = {0};
    p.samples = {0, 1, 3};
    testing_support::TempDir dir;
    const std::string input = dir.file("sprite.png");
    testing_support::write_bytes(input, testing_support::write_png(p));
    const auto r =
        testing_support::run_converter({"--keep-palette", "--transparent", "00FF00", input}, 30);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Kpal out = read_kpal(input + ".kpal");
    EXPECT_EQ(out.palette, p.palette);
    EXPECT_EQ(out.indices, (std::vector<std::uint8_t>{2, 1, 3}));

    std::filesystem::remove(input + ".kpal");
    const auto lacking =
        testing_support::run_converter({"--keep-palette", "--transparent", "FF00FF", input}, 30);
    EXPECT_EQ(lacking.exit_code, 1);
    EXPECT_EQ(lacking.err, "converter: " + input +
                               ": the colour table lacks the --transparent colour FF00FF; "
                               "--keep-palette cannot add it\n");
    EXPECT_FALSE(std::filesystem::exists(input + ".kpal"));
}

// Tables --keep-palette cannot keep as they are, each of which converts
// without the option: a table longer than a palette falls back to the
// picture's colours with a warning that says so; a table some pixels have no
// entry in fails the picture with one line.
struct CannotKeepCase {
    const char* name;
    Bytes (*make)();
    std::vector<std::string> options;
    int exit_code;
    std::string line;  // after "converter: FILE: "
};

class KeepPaletteCannot : public ::testing::TestWithParam<CannotKeepCase> {};

TEST_P(KeepPaletteCannot, SaysWhy) {
    const CannotKeepCase& c = GetParam();
    testing_support::TempDir dir;
    const std::string input = dir.file("picture");
    testing_support::write_bytes(input, c.make());
    std::vector<std::string> args = c.options;
    args.push_back(input);
    const auto plain = testing_support::run_converter(args, 30);
    EXPECT_EQ(plain.exit_code, 0) << plain.err;
    std::filesystem::remove(input + ".kpal");
    args.insert(args.begin(), "--keep-palette");
    const auto r = testing_support::run_converter(args, 30);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_NE(r.err.find("converter: " + input + ": " + c.line + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(std::filesystem::exists(input + ".kpal"), c.exit_code == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, KeepPaletteCannot,
    ::testing::Values(
        CannotKeepCase{
            "tga_300_entries",
            [] {
                return tga_with_map(1, 16, 0, std::vector<Rgb>(300, k_red), {1, 0, 44, 1, 2, 0});
            },
            {},
            0,
            "warning: the colour table has 300 entries, more than a palette holds; "
            "the palette is made from its colours"},
        CannotKeepCase{"ico_masked_key_not_in_table",
                       ico8_masked,
                       {"--transparent", "FF00FF"},
                       1,
                       "the colour table lacks the --transparent colour FF00FF; --keep-palette "
                       "cannot add it"},
        CannotKeepCase{"tga_256_without_black_cut_short",
                       [] {
                           return tga_with_map(1, 8, 0, no_black_256(), {2, 255});
                       },
                       {},
                       1,
                       "pixels the file does not give are black, and the colour table has no "
                       "black for them; --keep-palette cannot add it"},
        CannotKeepCase{"kpal_256_without_black_cut_short",
                       [] {
                           Bytes file = kpal_row(no_black_256(), {255, 0, 255});
                           file.pop_back();
                           return file;
                       },
                       {},
                       1,
                       "pixels the file does not give are black, and the colour table has no "
                       "black for them; --keep-palette cannot add it"},
        // Index 5 lies past a map of two entries: its pixel is black, past the table.
        CannotKeepCase{"tga_16_bit_index_outside_the_map",
                       [] {
                           return tga_with_map(1, 16, 0, {k_red, k_blue}, {1, 0, 5, 0, 0, 0});
                       },
                       {},
                       1,
                       "index 2 lies past the colour table of 2 entries; --keep-palette cannot "
                       "keep it"}),
    testing_support::CaseName());

// An index past the file's table has no colour to keep: the picture is
// refused rather than given a palette other than the file's.
TEST(KeepPalette, IndexPastTheTableFailsThePicture) {
    testing_support::TempDir dir;
    const std::string input = dir.file("picture.bmp");
    testing_support::write_bytes(input, testing_support::make_bmp8(2, 1, {0, 5}, {k_red, k_blue}));
    const auto r = testing_support::run_converter({"--keep-palette", input}, 30);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(input + ": index 5 lies past the colour table of 2 entries"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(input + ".kpal"));
    const auto plain = testing_support::run_converter({input}, 30);
    EXPECT_EQ(plain.exit_code, 0) << plain.err;
}

// KPAL files written out as indexed PNG files and converted back: the same
// bytes; and the same for the KPAL files converted as they are. All files go
// through each program at once.
void expect_round_trip(const std::vector<std::string>& kpal_files) {
    ASSERT_FALSE(kpal_files.empty());
    std::vector<std::string> pngs;
    for (const std::string& f : kpal_files) pngs.push_back(f + ".png");
    const auto exported = testing_support::run_program(KPAL_EXPORT_PATH, kpal_files, {}, 120);
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
    std::vector<std::string> args = {"--keep-palette"};
    args.insert(args.end(), pngs.begin(), pngs.end());
    const auto back = testing_support::run_converter(args, 120);
    EXPECT_EQ(back.exit_code, 0) << back.err;
    EXPECT_EQ(back.err, "");
    args.resize(1);
    args.insert(args.end(), kpal_files.begin(), kpal_files.end());
    const auto again = testing_support::run_converter(args, 120);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    for (const std::string& f : kpal_files) {
        const Bytes original = testing_support::read_bytes(f);
        EXPECT_EQ(testing_support::read_bytes(f + ".png.kpal"), original) << f;
        EXPECT_EQ(testing_support::read_bytes(f + ".kpal"), original) << f;
    }
}

// Small KPAL files of every kind of palette: of one colour, in first-
// occurrence order, and in an order of the palette file's with unused entries.
TEST(KeepPaletteRoundTrip, SmallFiles) {
    testing_support::TempDir dir;
    const std::string one = dir.file("one.bmp");
    testing_support::write_bytes(one, testing_support::make_bmp24(1, 1, {k_red}));
    const std::string noise = dir.file("noise.bmp");
    testing_support::write_bytes(noise, testing_support::make_noise_bmp8(33, 17, 7));
    const std::string mapped = dir.file("mapped.bmp");
    testing_support::write_bytes(mapped, testing_support::make_bmp24(3, 1, {k_red, k_blue, k_red}));
    const std::string hex = dir.file("game.hex");
    testing_support::write_bytes(
        hex, Bytes{'0', '0', 'F', 'F', '0', '0', '\n', '0', '0', '0', '0', 'F', 'F', '\n',
                   'F', 'F', '0', '0', '0', '0', '\n', 'F', 'F', '0', '0', '0', '0', '\n'});
    for (const auto& args : {std::vector<std::string>{one, noise},
                             std::vector<std::string>{"--palette", hex, mapped}}) {
        const auto r = testing_support::run_converter(args, 60);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    EXPECT_EQ(read_kpal(mapped + ".kpal").palette.size(), 4u);
    expect_round_trip({one + ".kpal", noise + ".kpal", mapped + ".kpal"});
}

// Every KPAL file the converter writes from the conformance images.
TEST(KeepPaletteRoundTrip, CorpusOutputs) {
    const auto corpus = testing_support::corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "conformance corpus not present";
    testing_support::TempDir dir;
    std::vector<std::string> inputs;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || ext == ".md" || ext == ".tsv") continue;
        const std::string copy = dir.file(std::to_string(inputs.size()) + ext);
        std::filesystem::copy_file(entry.path(), copy);
        inputs.push_back(copy);
    }
    testing_support::run_converter(inputs, 240);  // some of them are refused
    std::vector<std::string> written;
    for (const std::string& f : inputs) {
        if (std::filesystem::exists(f + ".kpal")) written.push_back(f + ".kpal");
    }
    expect_round_trip(written);
}

}  // namespace
