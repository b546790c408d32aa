// SPDX-License-Identifier: GPL-3.0-or-later
// The GIF decoder on files made in the tests (written with giflib's encoder)
// and on the shared corpus, where giflib's own whole-file reading is the
// second reading the pictures are compared with.
#include "decoders/gif.hpp"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "decoders/load.hpp"
#include "platform/file.hpp"
#include "tests/decoders/decoder_harness.hpp"
#include "tests/decoders/gif_builder.hpp"
#include "tests/support/png_reference.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace decoder_tests {
namespace {

using decoder_tests::PrintTo;  // case names in test output

// ---- Running the decoder ------------------------------------------------------

struct GifRead {
    // Stays not_mine, with the other fields at their defaults, when sniff turns the file down.
    // Accepted says only that open succeeded, so tests look at decoded before the pixels.
    Verdict verdict = Verdict::not_mine;
    std::string reason;   // open's, when refused
    std::string failure;  // decode's error
    bool decoded = false;
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;  // row 0 first
    std::vector<std::string> warnings;
};

// Sniff, open and decode as the loader calls them, from memory, into the
// sink the loader uses.
GifRead read_gif(const Bytes& file) {
    GifRead out;
    const std::span<const std::uint8_t> bytes(file);
    if (!decoders::gif::sniff(bytes.first(std::min(bytes.size(), decoders::k_sniff_bytes))))
        return out;
    decoders::MemorySource source(bytes);
    auto decoder = decoders::gif::make_decoder();
    auto opened = decoder->open(source);
    if (!opened) {
        out.verdict = Verdict::refused;
        out.reason = opened.error().message;
        return out;
    }
    out.verdict = Verdict::accepted;
    decoders::BitmapSink sink;
    base::Warnings warnings;
    const base::Status status = decoder->decode(sink, warnings);
    // Copied before the status is looked at, so warnings given ahead of a failure reach the test
    // too.
    out.warnings = warnings.lines();
    if (!status) {
        out.failure = status.error().message;
        EXPECT_FALSE(out.failure.empty());
        return out;
    }
    out.decoded = true;
    const base::Bitmap& b = sink.picture();
    out.width = b.width();
    out.height = b.height();
    // The size open announced must be the size of the finished picture, also when a frame beyond
    // the screen makes it grow. Open therefore has to work out the growth before decode runs.
    EXPECT_EQ(opened.value().width, out.width);
    EXPECT_EQ(opened.value().height, out.height);
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) out.pixels.push_back(b.pixel(x, y));
    return out;
}

// Where the first image descriptor (0x2C) lies: after the screen descriptor,
// the global table and, when there is one, the graphic control extension.
std::size_t first_descriptor(const GifFile& layout) {
    // Six bytes of signature and version and seven of screen descriptor. Four global colours add
    // 12 bytes, which puts the image descriptor at 25; a graphic control extension adds 8 for
    // introducer, label, length, four data bytes and terminator, giving 33.
    std::size_t at = 13;
    if (!layout.global.empty()) {
        std::size_t size = 2;
        while (size < layout.global.size()) size *= 2;
        at += 3 * size;
    }
    if (layout.frames[0].transparent >= 0) at += 8;
    return at;
}

// Where the first frame's LZW minimum code size byte lies.
std::size_t first_code_size(const GifFile& layout, const Bytes& file) {
    const std::size_t at = first_descriptor(layout);
    // The last byte of the ten-byte descriptor: bit 7 announces a local table and the low three
    // bits its size. Four local colours are stored as 1, so 3 << 2 = 12 bytes lie between the
    // descriptor and the code size.
    const std::uint8_t flags = file[at + 9];
    return at + 10 + ((flags & 0x80) ? std::size_t{3} << ((flags & 7) + 1) : 0);
}

// ---- What the picture is ---------------------------------------------------------

struct PictureCase {
    const char* name;
    GifFile file;
    const char* expected;  // picture(), the screen's rows one after the other
};

class GifPicture : public ::testing::TestWithParam<PictureCase> {};

TEST_P(GifPicture, IsTheFirstFrameOnTheScreen) {
    const PictureCase& c = GetParam();
    const GifRead r = read_gif(make_gif(c.file));
    ASSERT_TRUE(r.decoded) << r.reason << r.failure;
    EXPECT_EQ(r.width, c.file.width);
    EXPECT_EQ(r.height, c.file.height);
    EXPECT_EQ(r.pixels, picture(c.expected));
    EXPECT_EQ(r.warnings, std::vector<std::string>{});
}

// 11 rows: every pass of the interlacing has rows, the last ones short.
Frame rows_by_number(int height) {
    // The first column holds the row number modulo 4 and the second is white. Left in stored
    // order, 11 interlaced rows would begin with rows 0, 8 and 4, three times RW, where the
    // picture has RW GW BW.
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < height; ++y) {
        pixels.push_back(static_cast<std::uint8_t>(y % 4));
        pixels.push_back(3);
    }
    return frame(0, 0, 2, height, pixels);
}

// Around the frame the global background colour shows: index 3 makes WWWW WRBW WWWW of a 2 x 1
// frame at 1, 1 on a 4 x 3 screen. It stays the global one when the frame has a local table, hence
// BmB with index 2. Without a global table, or with index 7 in a table of two, it is black. A
// transparent index is drawn in its table colour in this single picture.
INSTANTIATE_TEST_SUITE_P(
    Cases, GifPicture,
    ::testing::Values(
        PictureCase{"whole_screen",
                    screen(3, 2, k_global, 3, {frame(0, 0, 3, 2, {0, 1, 2, 2, 1, 0})}), "RGB BGR"},
        PictureCase{"interlaced_rows_in_order",
                    screen(2, 11, k_global, 0, {interlaced(rows_by_number(11))}),
                    "RW GW BW WW RW GW BW WW RW GW BW"},
        PictureCase{"interlaced_fewer_rows_than_a_pass",
                    screen(2, 3, k_global, 0, {interlaced(rows_by_number(3))}), "RW GW BW"},
        PictureCase{
            "local_table_over_the_global_one",
            screen(2, 2, k_global, 0, {with_local(frame(0, 0, 2, 2, {0, 1, 2, 3}), k_local)}),
            "cm yg"},
        PictureCase{"frame_inside_on_the_background",
                    screen(4, 3, k_global, 3, {frame(1, 1, 2, 1, {0, 2})}), "WWWW WRBW WWWW"},
        PictureCase{"frame_at_the_bottom_right",
                    screen(3, 3, k_global, 1, {frame(1, 2, 2, 1, {0, 2})}), "GGG GGG GRB"},
        // The global background colour, found in the local table or added to it.
        PictureCase{"local_table_and_the_global_background",
                    screen(3, 1, k_global, 2, {with_local(frame(1, 0, 1, 1, {1}), k_local)}),
                    "BmB"},
        PictureCase{"local_table_holding_the_background_colour",
                    screen(3, 1, k_global, 2,
                           {with_local(frame(1, 0, 1, 1, {1}), {k_cyan, k_magenta, k_blue})}),
                    "BmB"},
        PictureCase{"no_global_table_black_background",
                    screen(3, 2, {}, 0, {with_local(frame(0, 1, 2, 1, {2, 3}), k_local)}),
                    "kkk ygk"},
        PictureCase{"background_index_outside_the_table",
                    screen(2, 1, {k_red, k_green}, 7, {frame(0, 0, 1, 1, {1})}), "Gk"},
        PictureCase{"transparent_index_shows_its_colour",
                    screen(2, 1, k_global, 3, {transparent(frame(0, 0, 2, 1, {1, 2}), 1)}), "GB"}),
    CaseName());

// A frame reaching past the screen's edges grows the picture to hold it, with
// the background around it and one warning. giflib's writer keeps frames on
// the screen, so the descriptor (or the screen) is moved afterwards.
struct BeyondCase {
    const char* name;
    GifFile file;      // written as it stands
    int left, top;     // then the first frame moved here
    int screen_width;  // and the screen made this size
    int screen_height;
    int width, height;  // of the picture
    const char* expected;
};

class GifBeyondTheScreen : public ::testing::TestWithParam<BeyondCase> {};

TEST_P(GifBeyondTheScreen, GrowsThePictureToHoldTheFrame) {
    const BeyondCase& c = GetParam();
    Bytes file = make_gif(c.file);
    // The patches below overwrite bytes in place, so this offset stays good after them. The check
    // for 0x2C stops the test if giflib laid the file out differently.
    const std::size_t at = first_descriptor(c.file);
    ASSERT_EQ(file[at], 0x2C);
    const auto put = [&](std::size_t where, int v) {
        file[where] = static_cast<std::uint8_t>(v);
        file[where + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    // Left and top follow the descriptor's marker byte; the screen's width and height are at 6 and
    // 8, right after the signature and version.
    put(at + 1, c.left);
    put(at + 3, c.top);
    put(6, c.screen_width);
    put(8, c.screen_height);
    const GifRead r = read_gif(file);
    ASSERT_TRUE(r.decoded) << r.reason << r.failure;
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    EXPECT_EQ(r.pixels, picture(c.expected));
    const Frame& f = c.file.frames[0];
    EXPECT_EQ(r.warnings,
              std::vector<std::string>{
                  "the first image (" + std::to_string(f.width) + " x " + std::to_string(f.height) +
                  " at " + std::to_string(c.left) + ", " + std::to_string(c.top) +
                  ") lies outside the " + std::to_string(c.screen_width) + " x " +
                  std::to_string(c.screen_height) + " screen; the picture is grown to " +
                  std::to_string(c.width) + " x " + std::to_string(c.height)});
}

// A side of the picture is the larger of the screen's and the frame's far edge. Partly outside: 2
// + 3 = 5 by 1 + 2 = 3 on a 3 x 2 screen. Wholly outside: a 1 x 1 frame at 3, 2 makes 4 x 3 of a 2
// x 2 screen, with background in between.
INSTANTIATE_TEST_SUITE_P(
    Cases, GifBeyondTheScreen,
    ::testing::Values(
        BeyondCase{"partly_outside",
                   screen(3, 2, k_global, 3, {frame(0, 0, 3, 2, {0, 1, 2, 2, 1, 0})}), 2, 1, 3, 2,
                   5, 3, "WWWWW WWRGB WWBGR"},
        BeyondCase{"larger_than_the_screen",
                   screen(3, 3, k_global, 3, {frame(0, 0, 3, 3, {0, 1, 2, 2, 1, 0, 0, 0, 0})}), 0,
                   0, 2, 2, 3, 3, "RGB BGR RRR"},
        BeyondCase{"wholly_outside", screen(1, 1, k_global, 3, {frame(0, 0, 1, 1, {1})}), 3, 2, 2,
                   2, 4, 3, "WWWW WWWW WWWG"},
        BeyondCase{"interlaced", screen(2, 3, k_global, 3, {interlaced(rows_by_number(3))}), 1, 0,
                   2, 2, 3, 3, "WRW WGW WBW"}),
    CaseName());

// Pixels a colour table does not define: one 1 x 1 frame of index 3, written
// by hand (LZW codes of 3 bits: clear, 3, end), with a global table of two
// entries or none.
Bytes index_3_gif(bool table) {
    // The flags byte after the 1 x 1 size is 0x80 for a global table of two entries, red and
    // green, and 0 for none.
    Bytes out = {
        'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, static_cast<std::uint8_t>(table ? 0x80 : 0),
        0,   0};
    if (table) out.insert(out.end(), {255, 0, 0, 0, 255, 0});
    // The data bytes 0x5C 0x01 are read from the low bit up in groups of three: 100 is 4, the
    // clear code, 011 is 3, and 101, which straddles the two bytes, is 5, the end code.
    out.insert(out.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x5C, 0x01, 0, 0x3B});
    return out;
}

TEST(GifColourTable, IndicesItDoesNotDefineAreSaid) {
    const GifRead past = read_gif(index_3_gif(true));
    ASSERT_TRUE(past.decoded) << past.reason << past.failure;
    EXPECT_EQ(past.pixels, std::vector<Rgb>{0});
    EXPECT_EQ(past.warnings,
              std::vector<std::string>{
                  "colour indices past the colour table of 2 entries; those pixels are black"});
    // Without any table the indices are grey levels.
    const GifRead none = read_gif(index_3_gif(false));
    ASSERT_TRUE(none.decoded) << none.reason << none.failure;
    EXPECT_EQ(none.pixels, std::vector<Rgb>{rgb(3, 3, 3)});
    EXPECT_EQ(none.warnings,
              std::vector<std::string>{"no colour table; the indices are shown as grey levels"});
}

// ---- Animations -----------------------------------------------------------------

TEST(GifFrames, TheFirstFrameIsConvertedAndTheFramesCounted) {
    // The three frames differ in size, table and interlacing, so that counting them means getting
    // past different kinds of image block. The first alone is drawn: RG on the top row and the
    // white background, index 3, below it.
    const GifFile layout =
        screen(2, 2, k_global, 3,
               {frame(0, 0, 2, 1, {0, 1}), with_local(frame(0, 0, 2, 2, {0, 1, 2, 3}), k_local),
                interlaced(frame(1, 1, 1, 1, {2}))});
    const GifRead r = read_gif(make_gif(layout));
    ASSERT_TRUE(r.decoded);
    EXPECT_EQ(r.pixels, picture("RG WW"));
    EXPECT_EQ(r.warnings, std::vector<std::string>{"3 frames; the first is converted"});
}

// ---- Every frame, composed --------------------------------------------------------

struct Composed {
    bool opened = false;
    int width = 0;
    int height = 0;
    std::vector<std::vector<Rgb>> frames;
    std::vector<std::string> warnings;
};

// Every frame the GIF decoder hands out when asked for the frames.
Composed compose(const Bytes& file, std::optional<Rgb> key = std::nullopt) {
    Composed out;
    decoders::MemorySource source(file);
    const auto decoder = decoders::gif::make_decoder();
    decoder->set_options(decoders::DecodeOptions{key, true});
    const auto opened = decoder->open(source);
    if (!opened) return out;
    out.opened = true;
    out.width = opened.value().width;
    out.height = opened.value().height;
    base::Warnings warnings;
    for (int i = 0; i < decoder->frame_count(); ++i) {
        decoders::BitmapSink sink;
        if (!decoder->frame(i, sink, warnings)) break;
        const base::Bitmap& canvas = sink.picture();
        std::vector<Rgb> pixels;
        for (int y = 0; y < canvas.height(); ++y) {
            for (int x = 0; x < canvas.width(); ++x)
                pixels.push_back(base::rgb_at(canvas.row(y) + std::size_t(x) * 3));
        }
        out.frames.push_back(std::move(pixels));
    }
    out.warnings = warnings.lines();
    return out;
}

struct ComposeCase {
    std::string name;
    GifFile layout;
    std::vector<std::string> frames;  // each as colour letters
    std::optional<Rgb> key;
};
void PrintTo(const ComposeCase& c, std::ostream* os) { *os << c.name; }

class GifFramesComposed : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(GifFramesComposed, AsTheyAreShown) {
    const ComposeCase& c = GetParam();
    const Composed r = compose(make_gif(c.layout), c.key);
    ASSERT_TRUE(r.opened);
    ASSERT_EQ(r.frames.size(), c.frames.size());
    for (std::size_t i = 0; i < c.frames.size(); ++i)
        EXPECT_EQ(r.frames[i], picture(c.frames[i])) << "frame " << i;
    EXPECT_TRUE(r.warnings.empty());
}

// Many cases show all red, a blue dot, then a green corner. What the dot leaves decides the third
// picture's first pixel: B when kept, W with disposal 2 as the background is index 3, G when
// transparent index 1 is set as well, R with disposal 3. Pixels no frame has drawn show the first
// frame's transparent index, or red, entry 0, without one: a lone blue dot gives BR RR and not BW
// WW. With a key colour they show the key, as do pixels disposed of: cB, cR, Wc.
INSTANTIATE_TEST_SUITE_P(
    Compositions, GifFramesComposed,
    ::testing::Values(
        ComposeCase{"kept",
                    screen(2, 2, k_global, 3, {k_all_red, k_blue_dot, k_green_corner}),
                    {"RR RR", "BR RR", "BR RG"},
                    std::nullopt},
        ComposeCase{"transparent_pixels_show_the_frame_before",
                    screen(2, 2, k_global, 3,
                           {frame(0, 0, 2, 2, {0, 1, 2, 3}),
                            transparent(frame(0, 0, 2, 2, {3, 3, 1, 3}), 3)}),
                    {"RG BW", "RG GW"},
                    std::nullopt},
        ComposeCase{"restored_to_the_background",
                    screen(2, 2, k_global, 3, {k_all_red, disposed(k_blue_dot, 2), k_green_corner}),
                    {"RR RR", "BR RR", "WR RG"},
                    std::nullopt},
        ComposeCase{"restored_to_the_transparent_colour",
                    screen(2, 2, k_global, 3,
                           {k_all_red, disposed(transparent(k_blue_dot, 1), 2), k_green_corner}),
                    {"RR RR", "BR RR", "GR RG"},
                    std::nullopt},
        ComposeCase{"restored_to_the_frame_before",
                    screen(2, 2, k_global, 3, {k_all_red, disposed(k_blue_dot, 3), k_green_corner}),
                    {"RR RR", "BR RR", "RR RG"},
                    std::nullopt},
        ComposeCase{"the_first_restored_to_the_empty_screen",
                    screen(2, 2, k_global, 3, {disposed(k_blue_dot, 3), k_green_corner}),
                    {"BR RR", "RR RG"},
                    std::nullopt},
        ComposeCase{"unknown_disposal_keeps",
                    screen(2, 2, k_global, 3, {k_all_red, disposed(k_blue_dot, 5), k_green_corner}),
                    {"RR RR", "BR RR", "BR RG"},
                    std::nullopt},
        ComposeCase{"the_empty_screen_shows_the_transparent_index",
                    screen(2, 1, k_global, 3,
                           {transparent(frame(1, 0, 1, 1, {2}), 1), frame(0, 0, 1, 1, {3})}),
                    {"GB", "WB"},
                    std::nullopt},
        ComposeCase{"the_screen_grows_for_a_later_frame",
                    screen(1, 1, k_global, 3, {k_blue_dot, frame(1, 0, 1, 1, {1})}),
                    {"BR", "BG"},
                    std::nullopt},
        ComposeCase{"own_colour_tables_and_interlacing",
                    screen(2, 3, k_global, 0,
                           {interlaced(rows_by_number(3)),
                            with_local(interlaced(frame(0, 1, 2, 2, {0, 1, 2, 3})), k_local)}),
                    {"RW GW BW", "RW cm yg"},
                    std::nullopt},
        ComposeCase{
            "the_key_colour_is_the_transparent_colour",
            screen(2, 1, k_global, 3,
                   {transparent(frame(1, 0, 1, 1, {2}), 1),
                    disposed(transparent(frame(1, 0, 1, 1, {0}), 1), 2), frame(0, 0, 1, 1, {3})}),
            {"cB", "cR", "Wc"},
            k_cyan}));

GifFile noisy(bool interlace);

TEST(GifFramesComposed, ImageDataEndingEarlyEndTheAnimation) {
    // Both files are the same up to the trailer of the shorter one, so its length less 30 falls in
    // the data of the second frame, ahead of the third. The damaged frame is still given, which
    // makes two; the blue dot is not.
    GifFile two = noisy(false);
    two.frames.push_back(two.frames[0]);
    const Bytes whole = make_gif(two);
    GifFile three = two;
    three.frames.push_back(k_blue_dot);
    Bytes cut = make_gif(three);
    cut.resize(whole.size() - 30);  // inside the second frame's data
    const Composed r = compose(cut);
    ASSERT_TRUE(r.opened);
    ASSERT_EQ(r.frames.size(), 2u);
    ASSERT_EQ(r.warnings.size(), 1u);
    // rfind with position 0 tests for a prefix. The warning counts frames from 1, while the
    // converter numbers its output files from 0.
    EXPECT_EQ(r.warnings[0].rfind("frame 2: image data end after row ", 0), 0u) << r.warnings[0];
}

// The frames decoded a second time from frame 0 are the same, without the
// source being read again; a GIF of one frame is a still picture of one.
TEST(GifFramesComposed, StartingOverGivesTheSameFramesFromTheCopy) {
    const Bytes file =
        make_gif(screen(2, 2, k_global, 3, {k_all_red, disposed(k_blue_dot, 3), k_green_corner}));
    std::vector<std::uint8_t> copy = file;
    decoders::MemorySource source(copy);
    const auto decoder = decoders::gif::make_decoder();
    decoder->set_options(decoders::DecodeOptions{std::nullopt, true});
    ASSERT_TRUE(decoder->open(source));
    std::fill(copy.begin(), copy.end(), 0);  // what the decoder read is its own
    ASSERT_EQ(decoder->frame_count(), 3);
    std::vector<std::vector<std::uint8_t>> passes[2];
    base::Warnings warnings;
    for (auto& pass : passes) {
        for (int i = 0; i < decoder->frame_count(); ++i) {
            decoders::BitmapSink sink;
            ASSERT_TRUE(decoder->frame(i, sink, warnings)) << i;
            const base::Bitmap& b = sink.picture();
            pass.emplace_back(b.row(0), b.row(0) + 2 * 3);
            pass.back().insert(pass.back().end(), b.row(1), b.row(1) + 2 * 3);
        }
    }
    EXPECT_EQ(passes[0], passes[1]);
    decoders::BitmapSink skipped;
    EXPECT_FALSE(decoder->frame(2, skipped, warnings));  // after frame 2, only 0 again

    const Bytes one = make_gif(screen(2, 1, k_global, 3, {frame(1, 0, 1, 1, {2})}));
    decoders::MemorySource still_source(one);
    const auto still = decoders::gif::make_decoder();
    still->set_options(decoders::DecodeOptions{std::nullopt, true});
    ASSERT_TRUE(still->open(still_source));
    EXPECT_EQ(still->frame_count(), 1);
    decoders::BitmapSink sink;
    ASSERT_TRUE(still->frame(0, sink, warnings));
    EXPECT_EQ(sink.picture().format(), base::PixelFormat::indexed8);  // as without the option
}

// An animation opened from its file, larger than the block the loader reads
// first: the frames are those composed from memory, and after the first the
// file is not needed (it may go away meanwhile).
TEST(GifFramesComposed, FromTheFileAsFromMemory) {
    GifFile many = screen(60, 40, k_global, 0, {});
    for (int f = 0; f < 6; ++f) {
        std::vector<std::uint8_t> pixels(60 * 40);
        unsigned state = 77u + unsigned(f);
        for (std::uint8_t& p : pixels)
            p = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 30);
        many.frames.push_back(disposed(frame(0, 0, 60, 40, pixels), f % 4));
    }
    const Bytes file = make_gif(many);
    ASSERT_GT(file.size(), 4096u);
    const Composed expected = compose(file);
    ASSERT_EQ(expected.frames.size(), 6u);
    testing_support::TempDir dir;
    const std::string path = dir.file("many.gif");
    testing_support::write_bytes(path, file);
    auto opened = decoders::PictureFile::open(path, decoders::DecodeOptions{std::nullopt, true});
    ASSERT_TRUE(opened) << opened.error().message;
    decoders::PictureFile& picture = *opened.value();
    std::remove(path.c_str());
    ASSERT_EQ(picture.frame_count(), 6);
    base::Warnings warnings;
    for (int i = 0; i < picture.frame_count(); ++i) {
        decoders::BitmapSink sink;
        ASSERT_TRUE(picture.frame(i, sink, warnings)) << i;
        std::vector<Rgb> pixels;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x) pixels.push_back(sink.picture().pixel(x, y));
        EXPECT_EQ(pixels, expected.frames[std::size_t(i)]) << "frame " << i;
    }
    EXPECT_TRUE(warnings.empty());
}

// ---- Damage ---------------------------------------------------------------------

// Eight rows of 40 pixels of noise, so that the image data take several
// sub-blocks.
GifFile noisy(bool interlace) {
    std::vector<std::uint8_t> pixels;
    unsigned state = 12345;
    for (int i = 0; i < 40 * 8; ++i) {
        // A linear congruential generator with a fixed start: unsigned arithmetic wraps, so the
        // noise is the same in each run. Bits from 16 up are used because the low bits of such a
        // generator repeat quickly; % 4 keeps the indices inside k_global.
        state = state * 1103515245u + 12345u;
        pixels.push_back(static_cast<std::uint8_t>((state >> 16) % 4));
    }
    Frame f = frame(0, 0, 40, 8, pixels);
    f.interlace = interlace;
    return screen(40, 8, k_global, 3, {f});
}

struct CutCase {
    const char* name;
    bool interlace;
};

class GifCut : public ::testing::TestWithParam<CutCase> {};

// The file cut inside the image data: the rows before the cut are kept, the
// rest of the frame shows the background, and one warning says where the
// data ended.
TEST_P(GifCut, IsReadAsFarAsItGoes) {
    const CutCase& c = GetParam();
    const GifFile layout = noisy(c.interlace);
    const Bytes whole = make_gif(layout);
    const GifRead complete = read_gif(whole);
    ASSERT_TRUE(complete.decoded);
    const std::size_t data = first_code_size(layout, whole) + 1;
    int read = 0;
    // A cut takes off at least four bytes, more than the empty block and the trailer that end the
    // file, so some image data are missing. Steps of 7 let the cuts fall at different places
    // within the rows and codes.
    for (std::size_t keep = data + 8; keep + 3 < whole.size(); keep += 7) {
        SCOPED_TRACE(keep);
        const GifRead r =
            read_gif(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep)));
        if (!r.decoded) {
            // Not one row in the data: refused, and only near the start.
            EXPECT_EQ(r.verdict, Verdict::refused);
            EXPECT_NE(r.reason, "");
            // Refusals may come only before the first cut that could be read; a longer piece of
            // the file must not do worse than a shorter one.
            EXPECT_EQ(read, 0);
            continue;
        }
        ++read;
        ASSERT_EQ(r.warnings.size(), 1u);
        int rows = -1;
        int total = -1;
        const char* format =
            c.interlace ? "image data end after row %d of %d in interlaced order; the rest shows "
                          "the background"
                        : "image data end after row %d of %d; the rest shows the background";
        ASSERT_EQ(std::sscanf(r.warnings[0].c_str(), format, &rows, &total), 2) << r.warnings[0];
        EXPECT_EQ(total, 8);
        ASSERT_GE(rows, 1);
        ASSERT_LT(rows, 8);
        const std::vector<int> order = stored_rows(8, c.interlace);
        for (int i = 0; i < 8; ++i) {
            const int y = order[static_cast<std::size_t>(i)];
            const auto row = [&](const GifRead& g) {
                return std::vector<Rgb>(g.pixels.begin() + 40 * y, g.pixels.begin() + 40 * (y + 1));
            };
            // rows counts in stored order, which for 8 interlaced rows is 0 4 2 6 1 3 5 7. With
            // rows = 3, picture rows 0, 4 and 2 must be complete and 1, 3, 5 and 7 white. Row 6,
            // in which the data ended, may be partly drawn and is not compared.
            if (i < rows) {
                EXPECT_EQ(row(r), row(complete)) << "row " << y;
            } else if (i > rows) {
                EXPECT_EQ(row(r), std::vector<Rgb>(40, k_white)) << "row " << y;
            }
        }
    }
    // Guards against a decoder that passes by refusing the cuts, since a refusal skips the row
    // checks.
    EXPECT_GT(read, 5);
}

INSTANTIATE_TEST_SUITE_P(Cases, GifCut,
                         ::testing::Values(CutCase{"in_order", false}, CutCase{"interlaced", true}),
                         CaseName());

TEST(GifCut, AFileEndingAfterTheLastDataBlockGivesTheWholePicture) {
    const Bytes whole = make_gif(noisy(false));
    ASSERT_EQ(whole.end()[-2], 0x00);  // the empty block that ends the data
    ASSERT_EQ(whole.end()[-1], 0x3B);  // the trailer
    const GifRead complete = read_gif(whole);
    const GifRead cut = read_gif(Bytes(whole.begin(), whole.end() - 2));
    ASSERT_TRUE(cut.decoded);
    EXPECT_EQ(cut.pixels, complete.pixels);
    EXPECT_EQ(cut.warnings, std::vector<std::string>{});
}

TEST(GifCut, AFrameOfWhichNoRowCanBeReadIsRefused) {
    const GifFile layout = noisy(false);
    const Bytes whole = make_gif(layout);
    const std::size_t code_size = first_code_size(layout, whole);
    // n is a count of bytes: code_size + 1 keeps the code size as the last byte, and code_size + 4
    // adds a sub-block's length byte and two data bytes. Those 16 bits hold at most five 3-bit
    // codes, too few for the 40 pixels of a row.
    const auto first = [&](std::size_t n) {
        return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    };
    // Nothing after the code size: too little for any pixel, refused at once.
    const GifRead nothing = read_gif(first(code_size + 1));
    EXPECT_EQ(nothing.verdict, Verdict::refused);
    EXPECT_EQ(nothing.reason, "image data of 0 bytes cannot hold 40 x 8 pixels");
    // Two bytes of data: they end inside the first row, which open reads.
    const GifRead two = read_gif(first(code_size + 4));
    EXPECT_EQ(two.verdict, Verdict::refused);
    EXPECT_NE(two.reason, "");
}

struct RefusalCase {
    const char* name;
    Bytes file;
    Verdict verdict;
    const char* reason;  // the start of open's reason
};

class GifOpen : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(GifOpen, RefusesWhatCannotBeAPicture) {
    const RefusalCase& c = GetParam();
    const GifRead r = read_gif(c.file);
    EXPECT_EQ(r.verdict, c.verdict);
    // Compares as many characters as the case gives, so a case may stop where the text goes on
    // with numbers it does not fix. substr cuts at the end of a shorter reason, which then fails
    // the comparison.
    EXPECT_EQ(r.reason.substr(0, std::string(c.reason).size()), c.reason) << r.reason;
}

// The plain file that the refusal cases damage: their edits overwrite bytes in place or cut the
// end, so the offsets 6, 25 and 35 hold throughout.
Bytes small_gif() { return make_gif(screen(2, 2, k_global, 0, {frame(0, 0, 2, 2, {0, 1, 2, 3})})); }

Bytes with_byte(Bytes file, std::size_t at, std::uint8_t value) {
    file[at] = value;
    return file;
}
Bytes with_u16(Bytes file, std::size_t at, std::uint16_t value) {
    file[at] = static_cast<std::uint8_t>(value);
    file[at + 1] = static_cast<std::uint8_t>(value >> 8);
    return file;
}
Bytes first_bytes(Bytes file, std::size_t n) {
    return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
}

// In small_gif, the screen size is at byte 6, the image descriptor at 25 and
// the LZW code size at 35.
INSTANTIATE_TEST_SUITE_P(
    Cases, GifOpen,
    ::testing::Values(
        RefusalCase{"empty", {}, Verdict::not_mine, ""},
        RefusalCase{"signature_cut_short", first_bytes(small_gif(), 5), Verdict::not_mine, ""},
        RefusalCase{"unknown_version", with_byte(small_gif(), 4, '8'), Verdict::not_mine, ""},
        RefusalCase{"screen_descriptor_cut_short", first_bytes(small_gif(), 10), Verdict::refused,
                    ""},
        RefusalCase{"no_image", first_bytes(small_gif(), 25), Verdict::refused, ""},
        RefusalCase{"trailer_before_any_image", with_byte(small_gif(), 25, 0x3B), Verdict::refused,
                    "no image in the file"},
        RefusalCase{"not_a_block", with_byte(small_gif(), 25, 0x01), Verdict::refused, ""},
        RefusalCase{"zero_width_screen", with_u16(small_gif(), 6, 0), Verdict::refused,
                    "picture size 0 x 2 is outside 1 to 32767"},
        RefusalCase{"screen_above_32767", with_u16(small_gif(), 8, 40000), Verdict::refused,
                    "picture size 2 x 40000 is outside 1 to 32767"},
        // A small file claiming the largest screen: refused before anything
        // of that size is allocated.
        RefusalCase{"small_file_huge_screen", with_u16(with_u16(small_gif(), 6, 32767), 8, 32767),
                    Verdict::refused, "screen of 32767 x 32767 pixels is more than the "},
        RefusalCase{"small_file_huge_frame",
                    with_u16(with_u16(small_gif(), 25 + 5, 65535), 25 + 7, 65535), Verdict::refused,
                    "image data of "},
        RefusalCase{"zero_height_frame", with_u16(small_gif(), 25 + 7, 0), Verdict::refused,
                    "image of 2 x 0 pixels"},
        // The LZW code size, 2 here, above 8: codes would overflow the
        // 12 bits that GIF allows.
        RefusalCase{"code_size_9", with_byte(small_gif(), 35, 9), Verdict::refused,
                    "LZW minimum code size 9 is not read (at most 8)"},
        RefusalCase{"code_size_12", with_byte(small_gif(), 35, 12), Verdict::refused,
                    "LZW minimum code size 12 is not read (at most 8)"},
        RefusalCase{"code_size_255", with_byte(small_gif(), 35, 255), Verdict::refused,
                    "LZW minimum code size 255 is not read (at most 8)"}),
    CaseName());

// The refusal cases rest on fixed offsets. Should giflib lay the file out differently, this test
// fails and shows why they do.
TEST(GifOpen, TheSmallFileIsLaidOutAsTheCasesSay) {
    const Bytes file = small_gif();
    EXPECT_EQ(file[6], 2);
    EXPECT_EQ(file[25], 0x2C);
    EXPECT_EQ(file[35], 2);
    const GifRead r = read_gif(file);
    ASSERT_TRUE(r.decoded);
    EXPECT_EQ(r.pixels, picture("RG BW"));
}

// ---- The corpus -----------------------------------------------------------------

struct IndexLine {
    std::string path;
    bool valid = false;  // Pillow read its first frame
    std::string width;
    std::string height;
    std::string frames;
    std::string colours;
    std::string note;
};

std::vector<IndexLine> corpus_index() {
    std::vector<IndexLine> out;
    // Without a corpus the path is empty and the stream does not open, so the loop is skipped and
    // the empty result lets the tests skip themselves.
    std::ifstream in(corpus_file("gif/INDEX.tsv"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream s(line);
        for (std::string f; std::getline(s, f, '\t');) fields.push_back(f);
        // Short lines are dropped before the fields up to index 7 are read. Rows for reference
        // renderings are left out, as those are not inputs for the decoder.
        if (fields.size() < 8 || fields[0].find("/reference/") != std::string::npos) continue;
        out.push_back(
            {fields[0], fields[2] == "yes", fields[3], fields[4], fields[5], fields[6], fields[7]});
    }
    return out;
}

// giflib's own reading of the whole file, DGifSlurp: the first image drawn on
// the screen's background (black without a global table, or for an index
// past a table; grey levels without any table), the screen grown to hold it.
// No pixels when the first image cannot be read whole.
struct SecondReading {
    std::vector<Rgb> pixels;
    int width = 0;
    int height = 0;
    std::vector<std::string> warnings;  // what the decoder says of the picture's colours and size
    bool past_table = false;            // an index past its table
};

SecondReading second_reading(const std::string& path) {
    int error = 0;
    SecondReading out;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) return out;
    const bool slurped = DGifSlurp(gif) == GIF_OK;
    // Without a whole slurp, a second image begun, or a byte that begins no
    // block after the first, means the first was read whole.
    if ((slurped && gif->ImageCount >= 1) || gif->ImageCount >= 2 ||
        (gif->ImageCount == 1 && gif->Error == D_GIF_ERR_WRONG_RECORD)) {
        const SavedImage& image = gif->SavedImages[0];
        const GifImageDesc& d = image.ImageDesc;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        // map decides whether there is a table at all, m is the one to look in. The background is
        // looked up in the global table even when the pixels use a local one, so m may be null, or
        // too short for the index, and then gives black.
        const auto colour = [&](const ColorMapObject* m, int i) -> Rgb {
            if (!map) return rgb(i, i, i);
            if (!m || i < 0 || i >= m->ColorCount) return 0;
            return rgb(m->Colors[i].Red, m->Colors[i].Green, m->Colors[i].Blue);
        };
        out.width = std::max(gif->SWidth, d.Left + d.Width);
        out.height = std::max(gif->SHeight, d.Top + d.Height);
        if (out.width > gif->SWidth || out.height > gif->SHeight) {
            out.warnings.push_back(
                "the first image (" + std::to_string(d.Width) + " x " + std::to_string(d.Height) +
                " at " + std::to_string(d.Left) + ", " + std::to_string(d.Top) +
                ") lies outside the " + std::to_string(gif->SWidth) + " x " +
                std::to_string(gif->SHeight) + " screen; the picture is grown to " +
                std::to_string(out.width) + " x " + std::to_string(out.height));
        }
        if (!map) out.warnings.push_back("no colour table; the indices are shown as grey levels");
        // Without a table the background has to be black, so colour() is passed over: it would
        // turn the background index into a grey level.
        out.pixels.assign(static_cast<std::size_t>(out.width) * out.height,
                          map ? colour(gif->SColorMap, gif->SBackGroundColor) : 0);
        for (int y = 0; y < d.Height; ++y) {
            for (int x = 0; x < d.Width; ++x) {
                const int index = image.RasterBits[static_cast<std::size_t>(y) * d.Width + x];
                if (map && index >= map->ColorCount) out.past_table = true;
                // DGifSlurp has put interlaced rows back in picture order, so y counts the frame's
                // rows from the top. The grown size holds the frame at its offset, which keeps the
                // position in range.
                out.pixels[static_cast<std::size_t>(d.Top + y) * out.width + d.Left + x] =
                    colour(map, index);
            }
        }
    }
    // Frees the saved image and the tables that image, d and map point to, so it has to follow the
    // drawing.
    DGifCloseFile(gif, &error);
    return out;
}

// The warnings without the one that says a colour table left pixels black,
// and whether there was one.
std::vector<std::string> without_past_table(std::vector<std::string> warnings, bool& had) {
    // second_reading() notes such an index as a flag and writes no text for it. Taking the warning
    // out of the decoder's list lets the rest be compared as whole strings and the flag by itself.
    const auto at = std::find_if(warnings.begin(), warnings.end(), [](const std::string& w) {
        return w.rfind("colour indices past the colour table of ", 0) == 0;
    });
    had = at != warnings.end();
    if (had) warnings.erase(at);
    return warnings;
}

// "animated 12 frames" in the note: the image descriptors of the file.
int images_in_note(const std::string& note) {
    int n = 1;
    const auto at = note.find("animated ");
    // The word and its blank are nine characters, and stoi stops at the blank after the number:
    // animated 12 frames gives 12. A note without the word counts as one image.
    if (at != std::string::npos) n = std::stoi(note.substr(at + 9));
    return n;
}

// Every file of the index: a first frame that giflib reads whole is the
// picture, pixel for pixel, or the file is refused for a size outside the
// limits; one it cannot read whole is refused, or read as far as it goes with
// one warning. Pillow's size and the reference renderings agree where they
// can: on the opaque pixels of one-frame files.
TEST(GifCorpus, EveryFileAgainstASecondReading) {
    const auto index = corpus_index();
    if (index.empty()) GTEST_SKIP() << "no corpus";
    ASSERT_GT(index.size(), 130u);
    int pictures = 0, refused = 0, damaged = 0, references = 0;
    for (const IndexLine& line : index) {
        SCOPED_TRACE(line.path);
        const std::string path = corpus_file("gif/" + line.path).string();
        const GifRead r = read_gif(testing_support::read_bytes(path));
        if (r.verdict == Verdict::not_mine) {
            // Only a file without the signature, such as bug778584.gif.
            EXPECT_NE(line.note.find("not a GIF signature"), std::string::npos) << line.note;
            ++refused;
            continue;
        }
        SecondReading second = second_reading(path);
        // giflib's whole-file reading loses its way after a comment without
        // data blocks; the file holds the picture of hopper.gif.
        if (line.path == "pillow/hopper_zero_comment_subblocks.gif") {
            // Confirms that giflib still fails on this file. If it reads it one day, this check
            // fails and the special case can go.
            EXPECT_TRUE(second.pixels.empty());
            second = second_reading(corpus_file("gif/pillow/hopper.gif").string());
        }
        const std::vector<Rgb>& expected = second.pixels;
        bool past_table = false;
        const std::vector<std::string> warnings = without_past_table(r.warnings, past_table);
        if (!expected.empty()) {
            if (!r.decoded) {
                // giflib read the first image whole, so the one refusal allowed here is for a size
                // outside the limits.
                EXPECT_NE(r.reason.find("is outside 1 to 32767"), std::string::npos)
                    << r.reason << r.failure;
                ++refused;
                continue;
            }
            ++pictures;
            EXPECT_EQ(r.width, second.width);
            EXPECT_EQ(r.pixels, expected);
            EXPECT_EQ(past_table, second.past_table);
            const int images = images_in_note(line.note);
            // The decoder must give its warnings in this order: the grown screen, the missing
            // table, then the number of frames.
            std::vector<std::string> said = second.warnings;
            if (images > 1)
                said.push_back(std::to_string(images) + " frames; the first is converted");
            EXPECT_EQ(warnings, said);
            // The index gives Pillow's size, which holds the first frame too.
            if (line.valid) {
                EXPECT_EQ(std::to_string(r.width), line.width);
                EXPECT_EQ(std::to_string(r.height), line.height);
            }
            // The reference lies in a folder beside the file: pillow/hopper.gif gives
            // pillow/reference/hopper.png. The 5 stands for the slash and .gif, so 17 - 6 - 5 = 6
            // characters of name are left.
            const auto slash = line.path.rfind('/');
            const auto reference =
                corpus_file("gif/" + line.path.substr(0, slash) + "/reference/" +
                            line.path.substr(slash + 1, line.path.size() - slash - 5) + ".png");
            testing_support::RgbaImage image;
            // The references cut a frame beyond the screen at the screen's edges.
            if (line.frames == "1" && second.warnings.empty() &&
                testing_support::read_png_rgba(reference.string(), image)) {
                ++references;
                ASSERT_EQ(image.width, r.width);
                ASSERT_EQ(image.height, r.height);
                for (int y = 0; y < image.height; ++y) {
                    for (int x = 0; x < image.width; ++x) {
                        // The decoder draws a transparent index in its table colour, which the
                        // rendering does not show as opaque, so just the pixels with alpha 255 are
                        // compared.
                        const bool opaque =
                            image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4 + 3] ==
                            255;
                        if (!opaque) continue;
                        EXPECT_EQ(r.pixels[static_cast<std::size_t>(y) * r.width + x],
                                  image.rgb(x, y))
                            << x << ", " << y;
                    }
                }
            }
            continue;
        }
        if (r.decoded) {
            ++damaged;
            // giflib could not read the first image whole, so a decoded picture must say so: its
            // last warning tells where the data ended.
            ASSERT_FALSE(warnings.empty());
            EXPECT_EQ(warnings.back().rfind("image data end after ", 0), 0u) << warnings.back();
        } else {
            ++refused;
            EXPECT_NE(r.reason + r.failure, "");
        }
    }
    std::printf(
        "gif corpus: %d pictures (%d against reference renderings), %d read as far as they go, %d "
        "refused\n",
        pictures, references, damaged, refused);
}

// Every GIF the decoder reads through the converter: the KPAL file of its
// picture and its warnings on stderr, or the too-many-colours refusal; the
// others end in one line and no output.
TEST(GifCorpus, TheConverterWritesTheBytesOfEveryPicture) {
    const auto index = corpus_index();
    if (index.empty()) GTEST_SKIP() << "no corpus";
    testing_support::TempDir dir;
    int converted = 0;
    for (const IndexLine& line : index) {
        SCOPED_TRACE(line.path);
        const Bytes bytes = testing_support::read_bytes(corpus_file("gif/" + line.path).string());
        const GifRead r = read_gif(bytes);
        // The name is used again for the next file, so the output of a converted one is removed
        // below; left there, it would fail the no-output check of the next refused file.
        const std::string input = dir.file("input.gif");
        testing_support::write_bytes(input, bytes);
        const auto run = testing_support::run_converter({input}, 60);
        ASSERT_FALSE(run.timed_out);
        const std::size_t colours = std::set<Rgb>(r.pixels.begin(), r.pixels.end()).size();
        if (r.decoded && colours <= 256) {
            EXPECT_EQ(run.exit_code, 0) << run.err;
            // A warning becomes one line with the program's name and the input path, in the
            // decoder's order, and stderr must hold nothing else.
            std::string warnings;
            for (const std::string& w : r.warnings)
                warnings += "converter: " + input + ": warning: " + w + "\n";
            EXPECT_EQ(run.err, warnings);
            EXPECT_EQ(testing_support::read_bytes(input + ".kpal"),
                      expected_kpal(r.width, r.height, r.pixels));
            std::remove((input + ".kpal").c_str());
            ++converted;
        } else {
            EXPECT_EQ(run.exit_code, 1);
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_FALSE(testing_support::file_exists(input + ".kpal"));
        }
    }
    EXPECT_GT(converted, 100);
    std::printf("gif corpus: %d converted\n", converted);
}

}  // namespace
}  // namespace decoder_tests
