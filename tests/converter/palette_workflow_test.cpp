// SPDX-License-Identifier: GPL-3.0-or-later
// Palette workflows as a user runs them: palette files of other tools in and
// out, the transparent colour at index 0, one palette shared by a set of
// pictures; on pictures and palette files made in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "format-cpp/reader.hpp"
#include "tests/support/bmp_builder.hpp"
#include "tests/support/png_writer.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_helpers.hpp"

namespace {

namespace ts = testing_support;
using Rgb = std::uint32_t;
using ts::Bytes;

constexpr Rgb rgb(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); }
// Red and blue are equal, so the value reads the same in either byte order: the option text FF00FF
// and this constant need no swap.
constexpr Rgb k_key = rgb(255, 0, 255);

// Takes exactly the characters of the string, with no terminating zero, so it serves for whole
// text files and for the tags inside binary ones.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A converted picture read back.
struct Kpal {
    // False means that the file did not parse and that the other members hold their defaults. Some
    // tests compare the palette without checking this; an empty palette then fails against the
    // expected colours.
    bool ok = false;
    int width = 0;
    int height = 0;
    std::vector<Rgb> palette;
    std::vector<std::uint8_t> indices;  // row 0 (the top) first
    std::vector<Rgb> pixels;            // row 0 first
};

Kpal read_kpal(const std::string& path) {
    Kpal k;
    const Bytes bytes = ts::read_bytes(path);
    format::MemorySource source(bytes);
    format::Picture picture;
    if (format::read_kpal(source, picture) != format::ReadStatus::ok) return k;
    k.ok = true;
    k.width = picture.width;
    k.height = picture.height;
    k.palette.assign(picture.palette.begin(), picture.palette.begin() + picture.palette_size);
    const base::IndexedPicture view = picture.view();
    for (int y = 0; y < view.height; ++y) {
        for (int x = 0; x < view.width; ++x) {
            // Both lists grow in the same step, so pixels[i] and indices[i] describe one pixel, at
            // column i % width and row i / width. The tests on transparency depend on this to find
            // the column.
            k.pixels.push_back(view.colour(x, y));
            k.indices.push_back(view.row(y)[x]);
        }
    }
    return k;
}

// Smooth ramps: many colours.
std::vector<Rgb> gradient(int w, int h, int shift = 0) {
    // The shift moves the red and blue ramps, which wrap at 256, so that pictures of one size get
    // different colours: at x = 30 with shift 120, red is (150 + 120) % 256 = 14.
    std::vector<Rgb> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.push_back(rgb((x * 5 + shift) % 256, y * 6, (x + y + shift) * 2 % 256));
    return out;
}

std::string bmp(ts::TempDir& dir, const std::string& name, const std::vector<Rgb>& pixels, int w,
                int h) {
    const std::string path = dir.file(name);
    ts::write_bytes(path, testing_support::make_bmp24(w, h, pixels));
    return path;
}

// An RGBA PNG whose left half is fully transparent (hiding `hidden`) and
// whose right half is the gradient.
std::string png_with_hole(ts::TempDir& dir, const std::string& name, int w, int h, Rgb hidden) {
    testing_support::PngPicture p;
    p.width = w;
    p.height = h;
    // In PNG, colour type 6 is RGB with alpha, so each pixel needs four samples, in that order.
    p.colour_type = 6;
    const std::vector<Rgb> colours = gradient(w, h);
    for (int i = 0; i < w * h; ++i) {
        // i % w is the column. For w = 12, columns 0 to 5 are transparent in each row; the tests
        // repeat this formula to know which pixels to expect at the key's index.
        const bool hole = i % w < w / 2;
        const Rgb c = hole ? hidden : colours[static_cast<std::size_t>(i)];
        // A transparent pixel keeps the hidden colour in its first three samples and has alpha 0.
        // Code that ignored alpha would bring that colour into the output.
        p.samples.insert(p.samples.end(), {static_cast<std::uint16_t>(c & 255),
                                           static_cast<std::uint16_t>((c >> 8) & 255),
                                           static_cast<std::uint16_t>((c >> 16) & 255),
                                           static_cast<std::uint16_t>(hole ? 0 : 255)});
    }
    const std::string path = dir.file(name);
    ts::write_bytes(path, testing_support::write_png(p));
    return path;
}

// The last two colours differ in their channels, so a reader that swapped red and blue would not
// give them back. The builders below write these four, and the text files in the cases spell them
// out again by hand; the two must stay in step.
const std::vector<Rgb> k_given = {rgb(0, 0, 0), rgb(255, 255, 255), rgb(250, 0, 0),
                                  rgb(0, 200, 90)};

Bytes kpal_palette_file() {
    // 12 is the length of the four colours at three bytes each. It depends on the size of k_given
    // and does not follow it by itself.
    Bytes out = {'L', 'A', 'P', 'K', 1, 0, 1, 0, 0, 16 + 12, 0, 1, 0, 0, 0, 4};
    for (Rgb c : k_given)
        out.insert(out.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                               static_cast<std::uint8_t>(c >> 16)});
    out.push_back(0);
    return out;
}

Bytes act_file() {
    // 256 entries of three bytes take 768 bytes, and four more follow. The zero fill leaves the
    // entries after the fourth black; they must not show up in the palette that is read.
    Bytes out(772, 0);
    for (std::size_t i = 0; i < k_given.size(); ++i)
        for (int ch = 0; ch < 3; ++ch)
            out[i * 3 + static_cast<std::size_t>(ch)] =
                static_cast<std::uint8_t>(k_given[i] >> (8 * ch));
    // Bytes 768 and 769 hold the colour count, high byte first. Byte 768 stays 0 from the fill, so
    // the count is 4.
    out[769] = 4, out[770] = 0xFF, out[771] = 0xFF;
    return out;
}

Bytes riff_file() {
    Bytes out = text("RIFF");
    // The size, low byte first, of all that follows it: 8 bytes of tags, 8 for the length, version
    // and count, and 4 * 4 for the colours, 32 in all.
    out.insert(out.end(), {32, 0, 0, 0});
    const Bytes head = text("PAL data");
    out.insert(out.end(), head.begin(), head.end());
    // The chunk's length of 20 is 4 bytes of version and count plus 16 of colours. The count of 4
    // stands near the end, low byte first.
    out.insert(out.end(), {20, 0, 0, 0, 0, 3, 4, 0});
    // Unlike the other binary palettes here, an entry takes four bytes; the fourth is left 0.
    for (Rgb c : k_given)
        out.insert(out.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                               static_cast<std::uint8_t>(c >> 16), 0});
    return out;
}

// A palette PNG of one row whose table is the given colours; by default each
// is used once in order, so that first occurrence keeps the order.
Bytes palette_png(std::vector<std::uint16_t> samples = {0, 1, 2, 3}) {
    testing_support::PngPicture p;
    // The width is taken before samples is moved from below; in the other order it could come out
    // as 0.
    p.width = static_cast<int>(samples.size());
    p.colour_type = 3;
    // The whole table is written whatever the samples use, which lets a case leave entries unused
    // and still expect all four.
    p.palette = k_given;
    p.samples = std::move(samples);
    return testing_support::write_png(p);
}

struct FileCase {
    const char* name;
    const char* file_name;  // names play no part: each is read by its content
    // A plain function pointer, so the lambdas in the cases must capture nothing. The bytes are
    // built when the test runs.
    Bytes (*make)();
};

class PaletteFileKinds : public ::testing::TestWithParam<FileCase> {};

TEST_P(PaletteFileKinds, GiveTheirColoursInTheirOrder) {
    const FileCase& c = GetParam();
    ts::TempDir dir;
    ts::write_bytes(dir.file(c.file_name), c.make());
    // The picture has 16 * 8 = 128 colours, far more than the palette's four, so the output's
    // palette has to come from the file and not from the pixels.
    const std::string input = bmp(dir, "in.bmp", gradient(16, 8), 16, 8);
    const auto r =
        ts::run_converter({"--palette", dir.file(c.file_name), "--no-dither", input}, 60);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Kpal k = read_kpal(input + ".kpal");
    ASSERT_TRUE(k.ok);
    // Vector equality checks count, order and values together: an extra black entry from the
    // padding of a file would fail as surely as a swapped pair.
    EXPECT_EQ(k.palette, k_given);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PaletteFileKinds,
    ::testing::Values(
        FileCase{"kpal", "game.kpal", kpal_palette_file},
        FileCase{"gimp", "game.txt",
                 [] {
                     return text(
                         "GIMP Palette\nName: game\nColumns: 4\n#\n  0   0   0\tBlack\n"
                         "255 255 255\tWhite\n250   0   0\n  0 200  90\n");
                 }},
        FileCase{
            "jasc", "game.pal",
            [] {
                return text(
                    "JASC-PAL\r\n0100\r\n4\r\n0 0 0\r\n255 255 255\r\n250 0 0\r\n0 200 90\r\n");
            }},
        FileCase{"riff", "game.riff.pal", riff_file},
        FileCase{"lospec_hex", "game.hex", [] { return text("000000\nffffff\nfa0000\n00c85a\n"); }},
        FileCase{"paint_net", "game.txt",
                 [] {
                     return text(
                         "; paint.net Palette File\r\nFF000000\r\nFFFFFFFF\r\nFFFA0000\r\n"
                         "FF00C85A\r\n");
                 }},
        FileCase{"adobe_act", "game.act", act_file},
        FileCase{"palette_png", "game.png", [] { return palette_png(); }},
        // The table in its order, entries 0 and 2 unused: not the order in
        // which the pixels meet them.
        FileCase{"palette_png_table_order", "game.png",
                 [] {
                     return palette_png({3, 1, 1, 3});
                 }},
        // A picture without a table: its colours in order of first occurrence.
        FileCase{"colour_picture", "game.bmp",
                 [] { return testing_support::make_bmp24(4, 1, k_given); }}),
    testing_support::CaseName());

struct BadFileCase {
    const char* name;
    Bytes bytes;
    const char* message_part;
};

class MalformedPaletteFiles : public ::testing::TestWithParam<BadFileCase> {};

// A usage error of one line that names the file and the line or byte at
// fault; nothing is converted.
TEST_P(MalformedPaletteFiles, AreUsageErrorsNamingWhereTheyGoWrong) {
    const BadFileCase& c = GetParam();
    ts::TempDir dir;
    ts::write_bytes(dir.file("bad"), c.bytes);
    const std::string input = bmp(dir, "in.bmp", gradient(4, 4), 4, 4);
    const auto r = ts::run_converter({"--palette", dir.file("bad"), input}, 30);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The path followed by a colon and a blank has to appear as one piece, so that a message
    // naming only the input picture does not pass.
    EXPECT_NE(r.err.find(dir.file("bad") + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message_part), std::string::npos) << r.err;
    EXPECT_FALSE(testing_support::file_exists(input + ".kpal"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedPaletteFiles,
    ::testing::Values(
        BadFileCase{"gimp_bad_line", text("GIMP Palette\n1 2 3\n4 5 six\n"), "line 3"},
        BadFileCase{"jasc_short", text("JASC-PAL\n0100\n3\n1 2 3\n"), "line 5"},
        BadFileCase{"hex_bad_line", text("112233\n#44556\n"), "line 2"},
        BadFileCase{"act_bad_count",
                    [] {
                        Bytes b(772, 0);
                        b[768] = 2;  // 512 colours
                        return b;
                    }(),
                    "byte 768"},
        BadFileCase{"picture_of_too_many_colours",
                    testing_support::make_bmp24(32, 16, gradient(32, 16)), "512 colours"},
        BadFileCase{"nothing_known", text("hello\n"), "neither a palette file"}),
    testing_support::CaseName());

class SavedPalettes : public ::testing::TestWithParam<const char*> {};

// The palette written, in each format, reads back as the output's palette.
TEST_P(SavedPalettes, HoldTheOutputsPaletteAndReadBack) {
    ts::TempDir dir;
    // The parameter is only the ending of the file name, and the command line has no other option
    // for the format: the ending is what selects it.
    const std::string saved = dir.file(std::string("set.") + GetParam());
    const std::string input = bmp(dir, "in.bmp", gradient(24, 16), 24, 16);
    const auto r = ts::run_converter({"--colours", "8", "--save-palette", saved, input}, 60);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Kpal out = read_kpal(input + ".kpal");
    ASSERT_TRUE(out.ok);
    // A second, unrelated picture, converted with the saved file. It keeps the whole palette even
    // if its few pixels do not use it, so the two outputs can be compared entry by entry.
    const std::string again = bmp(dir, "again.bmp", gradient(4, 4), 4, 4);
    const auto back = ts::run_converter({"--palette", saved, again}, 60);
    ASSERT_EQ(back.exit_code, 0) << back.err;
    EXPECT_EQ(read_kpal(again + ".kpal").palette, out.palette);
    // The kpal kind is itself a picture: one row whose pixels, left to right, show the colours in
    // palette order. The other kinds cannot be read by read_kpal.
    if (std::string(GetParam()) == "kpal") {
        const Kpal strip = read_kpal(saved);
        EXPECT_EQ(strip.height, 1);
        EXPECT_EQ(strip.pixels, out.palette);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SavedPalettes,
                         ::testing::Values("gpl", "pal", "hex", "act", "kpal"));

struct KeyCase {
    const char* name;
    // Placed between the transparency option and the input, so a case adds to that option and does
    // not replace it.
    std::vector<std::string> options;
    bool has_hole;  // the picture has transparent pixels
};

class TransparentAtIndexZero : public ::testing::TestWithParam<KeyCase> {};

// The key colour at index 0, whether or not a pixel is transparent; every
// transparent pixel at index 0 and no other pixel there.
TEST_P(TransparentAtIndexZero, KeyColourFirstAndOnlyOnTransparentPixels) {
    const KeyCase& c = GetParam();
    ts::TempDir dir;
    constexpr int w = 12, h = 6;
    // The hidden colour cannot occur in the visible half, where red is a multiple of 5. The
    // picture without a hole has a single opaque colour and no alpha.
    const std::string input = c.has_hole
                                  ? png_with_hole(dir, "in.png", w, h, rgb(1, 2, 3))
                                  : bmp(dir, "in.bmp", std::vector<Rgb>(w * h, rgb(9, 9, 9)), w, h);
    std::vector<std::string> args = {"--transparent", "FF00FF"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(input);
    const auto r = ts::run_converter(args, 60);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Kpal k = read_kpal(input + ".kpal");
    ASSERT_TRUE(k.ok);
    ASSERT_FALSE(k.palette.empty());
    // Holds for the opaque pictures too: the key takes its entry even though no pixel uses it.
    EXPECT_EQ(k.palette[0], k_key);
    for (std::size_t i = 0; i < k.indices.size(); ++i) {
        const bool hole = c.has_hole && static_cast<int>(i) % w < w / 2;
        // Fails in both directions: on a transparent pixel that has another index and on an opaque
        // one that has index 0. Without a hole the expectation is false for each pixel, so index 0
        // must go unused.
        ASSERT_EQ(k.indices[i] == 0, hole) << "pixel " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransparentAtIndexZero,
    ::testing::Values(KeyCase{"no_transparent_pixel", {}, false},
                      KeyCase{"few_colours", {"--colours", "256"}, false},
                      KeyCase{"reduced_dithered", {"--colours", "4"}, true},
                      KeyCase{"reduced_plain", {"--colours", "4", "--no-dither"}, true},
                      KeyCase{"shared", {"--colours", "6", "--shared"}, true}),
    testing_support::CaseName());

TEST(TransparentAtIndexZero, TheKeyMakesThe257thColourOfA256ColourPicture) {
    ts::TempDir dir;
    std::vector<Rgb> pixels;
    // 256 shades of red, none of them the key, since blue is 0 in all of them. The picture fills a
    // palette exactly, as the first run shows by succeeding.
    for (int i = 0; i < 256; ++i) pixels.push_back(rgb(static_cast<unsigned>(i), 0, 0));
    const std::string input = bmp(dir, "full.bmp", pixels, 16, 16);
    EXPECT_EQ(ts::run_converter({input}, 30).exit_code, 0);
    const auto r = ts::run_converter({"--transparent", "FF00FF", input}, 30);
    // Exit code 1 rather than 2: the options are valid and it is this picture that cannot be
    // converted, with 256 + 1 colours.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("257 colours"), std::string::npos) << r.err;
}

// With --palette the palette stays as given: transparent pixels take the
// first entry of the colour, undithered; a palette without it is refused.
TEST(TransparentWithAPalette, KeepsThePaletteAndTakesTheFirstEntryOfTheColour) {
    ts::TempDir dir;
    // The hidden colour is also the palette's last entry. Were it matched by colour, the
    // transparent pixels would land on index 4 and not on the key.
    const std::string input = png_with_hole(dir, "in.png", 12, 6, rgb(250, 0, 0));
    // The key stands at index 1 and again at index 3, so the test can tell the first entry from
    // the repeat.
    ts::write_bytes(dir.file("game.hex"), text("000000\nff00ff\nffffff\nff00ff\nfa0000\n"));
    const auto r = ts::run_converter(
        {"--transparent", "FF00FF", "--palette", dir.file("game.hex"), input}, 60);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Kpal k = read_kpal(input + ".kpal");
    ASSERT_TRUE(k.ok);
    EXPECT_EQ(k.palette,
              (std::vector<Rgb>{rgb(0, 0, 0), k_key, rgb(255, 255, 255), k_key, rgb(250, 0, 0)}));
    // Index 1 must be used by the transparent columns 0 to 5 of the 12 and by no others; a
    // transparent pixel at index 3 fails, although its colour would be right. The run leaves
    // dithering on, so this also shows that it does not touch these pixels.
    for (std::size_t i = 0; i < k.indices.size(); ++i)
        ASSERT_EQ(k.indices[i] == 1, static_cast<int>(i) % 12 < 6) << "pixel " << i;

    ts::write_bytes(dir.file("no-key.hex"), text("000000\nffffff\n"));
    const auto lacking = ts::run_converter(
        {"--transparent", "FF00FF", "--palette", dir.file("no-key.hex"), input}, 30);
    // A palette without the key is a usage error, code 2. The output of the earlier run still
    // exists, so its absence cannot be tested here.
    EXPECT_EQ(lacking.exit_code, 2);
    EXPECT_NE(lacking.err.find("lacks the --transparent colour FF00FF"), std::string::npos)
        << lacking.err;
}

// Pictures of few colours together share exactly those, in first occurrence
// across the pictures; more are reduced to one palette of N; every output
// carries it; an unreadable picture fails alone.
TEST(SharedPalette, EveryOutputCarriesTheSamePalette) {
    ts::TempDir dir;
    const Rgb red = rgb(255, 0, 0), blue = rgb(0, 0, 255), green = rgb(0, 255, 0);
    const std::string a = bmp(dir, "a.bmp", {blue, red, red, red}, 2, 2);  // bottom row red
    const std::string b = bmp(dir, "b.bmp", {green, blue}, 2, 1);
    auto r = ts::run_converter({"--shared", "--save-palette", dir.file("set.hex"), a, b}, 60);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Pixels are met from the bottom row up: a gives red, then blue from its top row, and b adds
    // only green. A scan from the top would put blue first.
    EXPECT_EQ(read_kpal(a + ".kpal").palette, (std::vector<Rgb>{red, blue, green}));
    EXPECT_EQ(read_kpal(b + ".kpal").palette, (std::vector<Rgb>{red, blue, green}));
    // The colours are unchanged though the palette is no longer b's own: green is index 2 here and
    // blue index 1.
    EXPECT_EQ(read_kpal(b + ".kpal").pixels, (std::vector<Rgb>{green, blue}));
    EXPECT_EQ(ts::read_bytes(dir.file("set.hex")), text("ff0000\n0000ff\n00ff00\n"));

    std::vector<std::string> args = {"--colours", "16", "--shared"};
    // The digit in the name sets the shift, 0, 60 or 120, so the three pictures differ in colours
    // and the reduction has to serve all of them.
    for (const char* name : {"g0.bmp", "g1.bmp", "g2.bmp"})
        args.push_back(bmp(dir, name, gradient(24, 16, (name[1] - '0') * 60), 24, 16));
    ts::write_bytes(dir.file("broken.bmp"), text("BM broken"));
    args.push_back(dir.file("broken.bmp"));
    r = ts::run_converter(args, 60);
    // One failed input is enough for exit code 1, even though the other three are converted.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("broken.bmp"), std::string::npos) << r.err;
    // Three options come first, so args[3] to args[5] are the gradient pictures and args[6] is the
    // broken one. Another option in front would shift these positions.
    const Kpal first = read_kpal(args[3] + ".kpal");
    ASSERT_TRUE(first.ok);
    EXPECT_LE(first.palette.size(), 16u);
    for (std::size_t i = 4; i < 6; ++i)
        EXPECT_EQ(read_kpal(args[i] + ".kpal").palette, first.palette);
}

}  // namespace

namespace {

// The progress line on a terminal, shown at once (its quiet start set to
// nothing) and at every stage, cleared before the usual lines, which stay
// whole beside it, and at the end; nothing of it without a terminal.
TEST(ProgressLine, OnATerminalOnlyAndClearedAtTheEnd) {
    ts::TempDir dir;
    std::vector<std::string> args = {"--colours", "4", "--shared"};
    for (const char* name : {"p0.bmp", "p1.bmp"})
        args.push_back(bmp(dir, name, gradient(8, 8, name[1] - '0'), 8, 8));
    ts::write_bytes(dir.file("broken.bmp"), text("BM broken"));
    args.push_back(dir.file("broken.bmp"));
    const std::string failure_line = "converter: " + dir.file("broken.bmp") + ": ";

    const auto plain =
        ts::run_program(KPAL_CONVERTER_PATH, args,
                        {"-DISPLAY", "-WAYLAND_DISPLAY", "KPAL_PROGRESS_DELAY_MS=0"}, 60);
    EXPECT_EQ(plain.exit_code, 1);
    EXPECT_EQ(plain.err.find('\r'), std::string::npos) << plain.err;
    EXPECT_EQ(plain.err.rfind(failure_line, 0), 0u) << plain.err;

    const auto shown = testing_support::run_program_on_terminal(
        KPAL_CONVERTER_PATH, args, {"-DISPLAY", "-WAYLAND_DISPLAY", "KPAL_PROGRESS_DELAY_MS=0"}, 2,
        60);
    EXPECT_EQ(shown.exit_code, 1);
    EXPECT_NE(shown.err.find("\rconverter: 0 of 3 done\r"), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("\rconverter: 3 of 3 done"), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("\rconverter: 0 of 3 done; "), std::string::npos) << shown.err;
    const std::size_t line = shown.err.find(failure_line);
    ASSERT_NE(line, std::string::npos) << shown.err;
    EXPECT_TRUE(line == 0 || shown.err[line - 1] == '\r') << shown.err;
    // Cleared: the output ends with a whole line, or with the progress line
    // overwritten by blanks.
    const std::string& err = shown.err;
    if (err.back() != '\n') {
        ASSERT_EQ(err.back(), '\r') << err;
        const std::size_t start = err.find_last_of("\r\n", err.size() - 2);
        ASSERT_NE(start, std::string::npos);
        const std::string last = err.substr(start + 1, err.size() - start - 2);
        EXPECT_FALSE(last.empty());
        EXPECT_EQ(last.find_first_not_of(' '), std::string::npos) << last;
    }
}

// The name on the progress line is escaped as in every message: no control
// character reaches the terminal, C1 ones (the byte 0x9B starts an escape
// sequence on some terminals) and bytes that are no UTF-8 included.
TEST(ProgressLine, NamesAreEscaped) {
    ts::TempDir dir;
    const std::string name = dir.file(
        "a\x1b[31mb\x9b"
        "2Jc.bmp");
    ts::write_bytes(name, text("BM broken"));
    const auto shown = testing_support::run_program_on_terminal(
        KPAL_CONVERTER_PATH, {name}, {"-DISPLAY", "-WAYLAND_DISPLAY", "KPAL_PROGRESS_DELAY_MS=0"},
        2, 60);
    EXPECT_EQ(shown.exit_code, 1);
    EXPECT_NE(shown.err.find("a\\x1b[31mb\\x9b2Jc.bmp"), std::string::npos) << shown.err;
    EXPECT_EQ(shown.err.find('\x1b'), std::string::npos) << shown.err;
    EXPECT_EQ(shown.err.find('\x9b'), std::string::npos) << shown.err;
}

}  // namespace
