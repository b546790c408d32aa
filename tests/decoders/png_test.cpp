// SPDX-License-Identifier: GPL-3.0-or-later
// The PNG decoder on pictures written in the tests and on the PngSuite.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/decoders/decoder_harness.hpp"
#include "tests/support/png_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace decoder_tests {
namespace {

using decoder_tests::PrintTo;  // case names in test output
using testing_support::png_chunks;
using testing_support::PngPicture;
using testing_support::write_png;

// Fill byte handed to run_decoder in the tests that look at raw bitmap memory. Bytes the decoder
// must leave alone, such as the padding at the end of a row, are expected to still hold this value
// afterwards, so a stray write shows up as a mismatch. Tests that compare colours through pixels()
// mostly do without it.
constexpr std::uint8_t k_sentinel = 0xCD;

// Samples of a reproducible pattern below 2^depth.
std::vector<std::uint16_t> pattern(std::size_t count, int depth, std::uint32_t seed) {
    // A linear congruential generator on 32-bit unsigned arithmetic, where wrapping is defined, so
    // a given seed yields the same samples on any platform. The tests rely on that: they build the
    // same picture twice and compare the results.
    std::vector<std::uint16_t> out;
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < count; ++i) {
        x = x * 1664525u + 1013904223u;
        // The low eight bits are dropped because the low bits of such a generator repeat after
        // very short periods. The mask then keeps the sample in range: depth 2 gives 0 to 3, depth
        // 16 gives 0 to 65535.
        out.push_back(static_cast<std::uint16_t>((x >> 8) & ((1u << depth) - 1)));
    }
    return out;
}

// Fills a picture of the given type with pattern samples, one per channel, so 24 x 64 in colour
// type 2 takes 4608 of them. Calls with equal arguments give equal pictures.
PngPicture picture(int width, int height, int colour_type, int depth, std::uint32_t seed = 1) {
    PngPicture p;
    p.width = width;
    p.height = height;
    p.colour_type = colour_type;
    p.bit_depth = depth;
    const int channels = testing_support::png_channels(colour_type);
    p.samples = pattern(static_cast<std::size_t>(width) * height * channels, depth, seed);
    // Palette pictures get the full 2^depth entries, since pattern() can produce any index below
    // that and libpng refuses to write an index past the palette. Entry 1 at any depth is rgb(7,
    // 254, 13).
    if (colour_type == 3) {
        for (int i = 0; i < (1 << depth); ++i)
            p.palette.push_back(rgb(i * 7 % 256, 255 - i, i * 13 % 256));
    }
    return p;
}

// ---- Sample layout by colour type and depth --------------------------------

struct LayoutCase {
    // Becomes part of the test's name through CaseName, so it has to be unique within the suite
    // and made of letters, digits and underscores.
    const char* name;
    PngPicture picture;
    int result;
    Bytes row;  // the bitmap bytes of the one-row picture, padding included
};

class PngLayout : public ::testing::TestWithParam<LayoutCase> {};

// Compares the whole bitmap memory and not just the colours, so channel order, the cut to eight
// bits and untouched padding are all checked at once.
TEST_P(PngLayout, GivesEightBitBlueGreenRedWhateverTheChannels) {
    const LayoutCase& c = GetParam();
    const Bytes file = write_png(c.picture);
    // An empty file means the writer failed. Stopping here keeps that from being reported as a
    // decoder error.
    ASSERT_FALSE(file.empty());
    const Decoded d = run_decoder(png_decoder(), file, k_sentinel);
    EXPECT_EQ(d.result, c.result);
    ASSERT_TRUE(d.decoded);
    EXPECT_EQ(d.memory, c.row);
}

// Sets no height and so relies on PngPicture's default for the single row. The samples are
// interleaved by channel and must number width times channels, with 16-bit values given whole.
PngPicture one_row(int width, int colour_type, int depth, std::vector<std::uint16_t> samples) {
    PngPicture p;
    p.width = width;
    p.colour_type = colour_type;
    p.bit_depth = depth;
    p.samples = std::move(samples);
    return p;
}

// The alpha list becomes the tRNS chunk and may be shorter than the palette; PNG treats the
// entries it does not reach as opaque.
PngPicture with_palette(PngPicture p, std::vector<Rgb> palette,
                        std::vector<std::uint8_t> alpha = {}) {
    p.palette = std::move(palette);
    p.palette_alpha = std::move(alpha);
    return p;
}

// The colour holds one sample for grey and three for RGB, at the picture's own bit depth. The
// cases pass the pixel's own colour, so a decoder that applied tRNS would change exactly the pixel
// under test.
PngPicture with_transparent(PngPicture p, std::vector<std::uint16_t> colour) {
    p.transparent = std::move(colour);
    return p;
}

// Short name that lets the expected rows below show their padding. Rows are filled up to a
// multiple of four bytes: one pixel takes 3 bytes and 1 of padding, two take 6 and 2, three take 9
// and 3.
constexpr std::uint8_t S = k_sentinel;

// Expected bytes run blue, green, red. A 16-bit sample is cut to its high byte and not rounded:
// 0x40FF gives 0x40, where rounding to the nearest would give 0x41. Alpha is dropped without
// blending, so the first rgba_8 pixel keeps its colour although its alpha is 0, and palette
// entries with alpha 0 keep theirs too.
INSTANTIATE_TEST_SUITE_P(
    Cases, PngLayout,
    ::testing::Values(
        LayoutCase{"grey_8", one_row(1, 0, 8, {0x7B}), 1, {0x7B, 0x7B, 0x7B, S}},
        LayoutCase{"grey_16_high_byte", one_row(1, 0, 16, {0xABCD}), 1, {0xAB, 0xAB, 0xAB, S}},
        LayoutCase{"grey_8_trns_not_applied",
                   with_transparent(one_row(1, 0, 8, {0x7B}), {0x7B}),
                   1,
                   {0x7B, 0x7B, 0x7B, S}},
        LayoutCase{"grey_16_trns_not_applied",
                   with_transparent(one_row(1, 0, 16, {0x7B00}), {0x7B00}),
                   1,
                   {0x7B, 0x7B, 0x7B, S}},
        LayoutCase{"rgb_8", one_row(1, 2, 8, {0x30, 0x20, 0x10}), 1, {0x10, 0x20, 0x30, S}},
        LayoutCase{"rgb_16_high_byte",
                   one_row(1, 2, 16, {0x12AB, 0x3456, 0x789A}),
                   1,
                   {0x78, 0x34, 0x12, S}},
        LayoutCase{"rgb_8_trns_not_applied",
                   with_transparent(one_row(1, 2, 8, {1, 2, 3}), {1, 2, 3}),
                   1,
                   {3, 2, 1, S}},
        LayoutCase{"rgb_8_two_pixels",
                   one_row(2, 2, 8, {0xC0, 0x80, 0x40, 1, 2, 3}),
                   1,
                   {0x40, 0x80, 0xC0, 3, 2, 1, S, S}},
        LayoutCase{"grey_alpha_8", one_row(1, 4, 8, {0x40, 0x80}), 1, {0x40, 0x40, 0x40, S}},
        LayoutCase{"grey_alpha_16", one_row(1, 4, 16, {0x40FF, 0x8001}), 1, {0x40, 0x40, 0x40, S}},
        LayoutCase{"rgba_8",
                   one_row(2, 6, 8, {0x30, 0x20, 0x10, 0x00, 1, 2, 3, 0xFF}),
                   1,
                   {0x10, 0x20, 0x30, 3, 2, 1, S, S}},
        LayoutCase{"rgba_16",
                   one_row(1, 6, 16, {0x1234, 0x5678, 0x9ABC, 0xDEF0}),
                   1,
                   {0x9A, 0x56, 0x12, S}},
        LayoutCase{"palette_1",
                   with_palette(one_row(2, 3, 1, {1, 0}), {rgb(1, 2, 3), rgb(4, 5, 6)}),
                   1,
                   {6, 5, 4, 3, 2, 1, S, S}},
        LayoutCase{"palette_2_trns",
                   with_palette(one_row(1, 3, 2, {3}), {0, 0, 0, rgb(9, 8, 7)}, {0, 0, 0, 0}),
                   1,
                   {7, 8, 9, S}},
        LayoutCase{"palette_4_trns",
                   with_palette(one_row(3, 3, 4, {15, 0, 7}),
                                [] {
                                    std::vector<Rgb> p;
                                    // The channels run at different rates so that a swap of them
                                    // shows: index 7 is rgb(7, 112, 248) and is expected in memory
                                    // as 248, 112, 7.
                                    for (unsigned i = 0; i < 16; ++i)
                                        p.push_back(rgb(i, 16 * i, 255 - i));
                                    return p;
                                }(),
                                {0, 128, 255}),
                   1,
                   {255 - 15, 240, 15, 255, 0, 0, 255 - 7, 112, 7, S, S, S}},
        LayoutCase{"palette_8_trns_short",
                   with_palette(one_row(1, 3, 8, {2}), {0, 0, rgb(0xAA, 0xBB, 0xCC)}, {0x10}),
                   1,
                   {0xCC, 0xBB, 0xAA, S}}),
    CaseName());

// ---- Low-bit grey: bit replication, with and without tRNS -------------------

struct GreyCase {
    const char* name;
    // One of 1, 2 or 4. The scale computed in the test is exact for these depths only, since 1, 3
    // and 15 divide 255.
    int depth;
    bool trns;
};

class PngLowBitGrey : public ::testing::TestWithParam<GreyCase> {};

// The picture has one column per grey level, with the levels rising in the first row and falling
// in the second. Each level therefore occurs at two places, and rows read in the wrong order or
// from the wrong bits give other colours.
TEST_P(PngLowBitGrey, ReplicatesBitsAndIgnoresTransparency) {
    const GreyCase& c = GetParam();
    const int levels = 1 << c.depth;
    // Repeating the bits of a sample until a byte is full equals multiplying by this factor. At
    // depth 2 the levels 0, 1, 2, 3 become 0, 85, 170, 255; level 2 is binary 10, repeated to
    // 10101010, which is 170.
    const int scale = 255 / (levels - 1);  // 255, 85, 17
    PngPicture p;
    p.width = levels;
    p.height = 2;
    p.colour_type = 0;
    p.bit_depth = c.depth;
    for (int i = 0; i < levels; ++i) p.samples.push_back(static_cast<std::uint16_t>(i));
    for (int i = 0; i < levels; ++i)
        p.samples.push_back(static_cast<std::uint16_t>(levels - 1 - i));
    // Marks grey level 1 as transparent, a level present in both rows at each depth. The expected
    // colours below are the same with and without it.
    if (c.trns) p.transparent = {1};
    // The same samples are written both ways because interlaced files reach the rows in several
    // passes, each of which has to unpack the low-bit samples correctly.
    for (bool interlaced : {false, true}) {
        p.interlaced = interlaced;
        const Decoded d = run_decoder(png_decoder(), write_png(p), k_sentinel);
        EXPECT_EQ(d.result, 1);
        ASSERT_TRUE(d.decoded);
        std::vector<Rgb> expected;
        for (int i = 0; i < levels; ++i) expected.push_back(rgb(i * scale, i * scale, i * scale));
        for (int i = levels - 1; i >= 0; --i)
            expected.push_back(rgb(i * scale, i * scale, i * scale));
        EXPECT_EQ(d.pixels(), expected) << "interlaced " << interlaced;
        // The expected size is taken from the padding itself, so the check also holds where there
        // is none. At depth 1 a row has 6 bytes of colour and 2 of padding; at depths 2 and 4 the
        // rows are 12 and 48 bytes and need no filling.
        EXPECT_EQ(d.padding(), Bytes(d.padding().size(), k_sentinel));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PngLowBitGrey,
    ::testing::Values(GreyCase{"depth1", 1, false}, GreyCase{"depth1_trns", 1, true},
                      GreyCase{"depth2", 2, false}, GreyCase{"depth2_trns", 2, true},
                      GreyCase{"depth4", 4, false}, GreyCase{"depth4_trns", 4, true}),
    CaseName());

// ---- Interlaced pictures equal their non-interlaced twins -------------------

struct TwinCase {
    // The sizes matter because Adam7 interlacing works on 8 x 8 tiles. At 1 x 1 only the first
    // pass holds a pixel, other small sizes leave some passes empty, and 33 x 35 spans several
    // tiles with a remainder in both directions.
    int width;
    int height;
    int colour_type;
    int depth;
};

class PngInterlace : public ::testing::TestWithParam<TwinCase> {};

// Both decodes start from the same sentinel, so a pixel that no interlace pass reached would keep
// the fill byte and differ from the plain picture.
TEST_P(PngInterlace, FillsEveryPixelLikeTheNonInterlacedTwin) {
    const TwinCase& c = GetParam();
    PngPicture p = picture(c.width, c.height, c.colour_type, c.depth);
    const Decoded plain = run_decoder(png_decoder(), write_png(p), k_sentinel);
    p.interlaced = true;
    const Decoded interlaced = run_decoder(png_decoder(), write_png(p), k_sentinel);
    ASSERT_TRUE(plain.decoded && interlaced.decoded);
    EXPECT_EQ(interlaced.result, plain.result);
    EXPECT_EQ(interlaced.memory, plain.memory);
    // Checking the plain picture's padding covers both, because the whole memory of the two was
    // just compared.
    EXPECT_EQ(plain.padding(), Bytes(plain.padding().size(), k_sentinel));
}

INSTANTIATE_TEST_SUITE_P(Sizes, PngInterlace,
                         ::testing::Values(TwinCase{1, 1, 2, 8}, TwinCase{2, 3, 0, 1},
                                           TwinCase{5, 5, 3, 4}, TwinCase{7, 9, 6, 8},
                                           TwinCase{8, 8, 4, 16}, TwinCase{9, 1, 2, 16},
                                           TwinCase{1, 9, 0, 2}, TwinCase{17, 3, 3, 8},
                                           TwinCase{33, 35, 6, 16}),
                         [](const auto& param_info) {
                             const TwinCase& c = param_info.param;
                             // Builds names such as 5x5_type3_depth4. The four fields together
                             // must stay unique, since two cases with the same name cannot be
                             // registered.
                             return std::to_string(c.width) + "x" + std::to_string(c.height) +
                                    "_type" + std::to_string(c.colour_type) + "_depth" +
                                    std::to_string(c.depth);
                         });

// ---- Truncation and damage --------------------------------------------------

// A picture of noise, so that its image data stay about as large as its pixels.
PngPicture noise_picture() { return picture(24, 64, 2, 8, 7); }

// Expected colours of a picture, straight from the samples it was written from. This works only
// for 8-bit RGB without alpha: three samples are taken per pixel and used unscaled.
std::vector<Rgb> colours_of(const PngPicture& p) {
    std::vector<Rgb> out;
    for (std::size_t i = 0; i + 2 < p.samples.size(); i += 3)
        out.push_back(rgb(p.samples[i], p.samples[i + 1], p.samples[i + 2]));
    return out;
}

// Finds the first chunk of the given type, which must be present, as the search result is used
// directly. The reference points into the list passed in, so that list has to outlive it.
const testing_support::PngChunk& chunk(const std::vector<testing_support::PngChunk>& chunks,
                                       const std::string& type) {
    return *std::find_if(chunks.begin(), chunks.end(),
                         [&](const auto& c) { return c.type == type; });
}

// The values fall into two groups: damage to the signature, the header or the image data, and
// damage to IEND or what lies after the image data. The first group is expected to be refused, the
// second to decode in full.
enum class Damage {
    cut_in_signature,
    cut_in_ihdr,
    cut_before_idat,
    cut_in_iend,
    broken_iend_crc,
    garbage_after_iend,
    no_iend,
    broken_idat_crc
};

struct DamageCase {
    const char* name;
    Damage damage;
    int result;  // 0: refused; 1: decoded completely
};

// Writes an intact file, then harms one place in it. The chunk offsets are taken before the change
// and point at a chunk's length field: 4 bytes of length, 4 of type, the data, then 4 of checksum.
Bytes damaged(Damage damage) {
    Bytes file = write_png(noise_picture());
    const auto chunks = png_chunks(file);
    const auto& ihdr = chunk(chunks, "IHDR");
    const auto& idat = chunk(chunks, "IDAT");
    const auto& iend = chunk(chunks, "IEND");
    switch (damage) {
        case Damage::cut_in_signature:
            file.resize(5);
            break;
        case Damage::cut_in_ihdr:
            // Leaves the length, the type and two of the header's data bytes, so not even the
            // width is complete.
            file.resize(ihdr.offset + 10);
            break;
        case Damage::cut_before_idat:
            file.resize(idat.offset);
            break;
        case Damage::cut_in_iend:
            // Leaves the length of IEND and two letters of its type.
            file.resize(iend.offset + 6);
            break;
        case Damage::broken_iend_crc:
            // IEND is the last chunk, so the file's last byte belongs to its checksum.
            file.back() ^= 0x55;
            break;
        case Damage::garbage_after_iend:
            file.insert(file.end(), 300, 0xA5);
            break;
        case Damage::no_iend:
            file.resize(iend.offset);
            break;
        case Damage::broken_idat_crc:
            // The checksum starts 8 + length bytes after the chunk's offset, and this flips a bit
            // in its third byte. The image data stay intact, so it is the checksum alone that
            // makes the decoder refuse the file.
            file[idat.offset + 8 + idat.length + 2] ^= 0x01;
            break;
    }
    return file;
}

class PngDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(PngDamage, RefusesBrokenHeadersAndImageDataButNotWhatFollows) {
    const DamageCase& c = GetParam();
    const Decoded d = run_decoder(png_decoder(), damaged(c.damage));
    EXPECT_EQ(d.result, c.result);
    // A refused file has no pixels to compare. For the others the whole picture must be right,
    // since the damage lies behind the last image data.
    if (c.result != 0) {
        EXPECT_EQ(d.pixels(), colours_of(noise_picture()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PngDamage,
    ::testing::Values(DamageCase{"cut_in_signature", Damage::cut_in_signature, 0},
                      DamageCase{"cut_in_ihdr", Damage::cut_in_ihdr, 0},
                      DamageCase{"cut_before_idat", Damage::cut_before_idat, 0},
                      DamageCase{"broken_idat_crc", Damage::broken_idat_crc, 0},
                      DamageCase{"cut_in_iend", Damage::cut_in_iend, 1},
                      DamageCase{"broken_iend_crc", Damage::broken_iend_crc, 1},
                      DamageCase{"garbage_after_iend", Damage::garbage_after_iend, 1},
                      DamageCase{"no_iend", Damage::no_iend, 1}),
    CaseName());

// Cut inside the image data, or with the image data damaged: the rows before
// the damage are decoded, the rest stay black, and the load goes on. libpng
// reads image data in blocks of up to 8 KiB, so the picture is large enough
// for its data to span several chunks; the cut lies in the last of them.
class PngPartial : public ::testing::TestWithParam<bool> {};

// Does not fix in advance how many rows survive, as that depends on how the data were compressed.
// It counts the leading rows that match the original and requires that there are some, that some
// are lost, and that the lost ones are black.
TEST_P(PngPartial, KeepsTheRowsBeforeTheDamageAndLeavesTheRestBlack) {
    const bool cut = GetParam();
    const PngPicture p = picture(64, 96, 2, 8, 11);
    Bytes file = write_png(p);
    std::vector<testing_support::PngChunk> idats;
    for (const auto& c : png_chunks(file)) {
        if (c.type == "IDAT") idats.push_back(c);
    }
    // The picture has 96 rows of 193 bytes, filter byte included, which makes 18528 bytes of noise
    // that hardly compress, so the data fill more than one chunk. A single chunk would mean the
    // case no longer tests what it is for.
    ASSERT_GE(idats.size(), 2u);
    if (cut) {
        // Keeps the earlier chunks whole and half of the last one's data. The length field of that
        // chunk still claims the full size.
        file.resize(idats.back().offset + 8 + idats.back().length / 2);
    } else {
        // Garbage in the compressed data, under a checksum that fits it.
        const auto& idat = idats.front();
        const std::size_t middle = idat.offset + 8 + idat.length / 2;
        // The bytes before the middle of the first chunk are left alone, so the first rows can
        // still be inflated and good_rows comes out above zero.
        for (std::size_t i = middle; i < middle + 16; ++i) file[i] = 0xFF;
        const std::size_t crc_at = idat.offset + 8 + idat.length;
        // A chunk's checksum covers its type and its data but not its length, hence the start at
        // offset + 4 and the 4 extra bytes. It has to match here: the broken_idat_crc case shows
        // that a wrong one gets the file refused, and the damaged data would never be tried.
        const uLong crc =
            crc32(crc32(0L, nullptr, 0), file.data() + idat.offset + 4, idat.length + 4);
        // PNG stores its numbers with the highest byte first, so the shifts run 24, 16, 8, 0.
        for (int i = 0; i < 4; ++i)
            file[crc_at + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    }
    const Decoded d = run_decoder(png_decoder(), file);
    EXPECT_EQ(d.result, 1);
    ASSERT_TRUE(d.decoded);
    const std::vector<Rgb> expected = colours_of(p);
    const std::vector<Rgb> got = d.pixels();
    // Counts whole rows from the top and stops at the first that differs in any pixel. A row that
    // was only partly decoded therefore belongs to the rest and must be black as well.
    int good_rows = 0;
    while (good_rows < p.height &&
           std::equal(got.begin() + good_rows * p.width, got.begin() + (good_rows + 1) * p.width,
                      expected.begin() + good_rows * p.width)) {
        ++good_rows;
    }
    EXPECT_GT(good_rows, 0);
    // Without this check, damage that had no effect would pass, because the test for black on an
    // empty range is true.
    EXPECT_LT(good_rows, p.height);
    EXPECT_TRUE(
        std::all_of(got.begin() + good_rows * p.width, got.end(), [](Rgb c) { return c == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Cases, PngPartial, ::testing::Values(true, false),
                         [](const auto& param_info) {
                             return param_info.param ? "cut" : "corrupt_data";
                         });

// One IDAT chunk holding all the image data, cut inside: its length claims
// more than the file holds. Every row whose data are in the file is decoded,
// as zlib inflates them from the part that is there; the rest stays black,
// and one warning says where the data end.
struct CutCase {
    const char* name;
    PngPicture picture;
    // Applied to the compressed bytes and rounded down. At 1 percent the 40 x 60 RGB picture keeps
    // about 72 bytes, less than its first row of 121, so no row is expected at all.
    int percent;  // of the image data left in the file
};

class PngCutShort : public ::testing::TestWithParam<CutCase> {};

// Takes the expected number of rows from zlib itself: the test inflates the same shortened data
// and counts the full rows that come out. The decoder must deliver exactly that many, and name the
// same number in its warning.
TEST_P(PngCutShort, KeepsEveryRowWhoseDataAreInTheFile) {
    const CutCase& c = GetParam();
    const Bytes whole = write_png(c.picture);
    Bytes data;
    std::size_t first_idat = 0;
    for (const auto& chunk : png_chunks(whole)) {
        if (chunk.type != "IDAT") continue;
        if (data.empty()) first_idat = chunk.offset;
        // The data of all IDAT chunks form one zlib stream, split at arbitrary places, so joining
        // them in file order gives the stream that the single new chunk will carry.
        data.insert(data.end(), whole.begin() + static_cast<std::ptrdiff_t>(chunk.offset + 8),
                    whole.begin() + static_cast<std::ptrdiff_t>(chunk.offset + 8 + chunk.length));
    }
    ASSERT_GT(first_idat, 0u);
    const std::size_t kept = data.size() * static_cast<std::size_t>(c.percent) / 100;
    Bytes file(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(first_idat));
    // The length of the whole data, not of the part that is kept. This mismatch is what makes the
    // file look cut off, and neither a checksum nor an IEND follows.
    const auto length = static_cast<std::uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(static_cast<std::uint8_t>(length >> shift));
    file.insert(file.end(), {'I', 'D', 'A', 'T'});
    file.insert(file.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(kept));

    // The rows zlib can inflate from the data that are there.
    z_stream z{};
    ASSERT_EQ(inflateInit(&z), Z_OK);
    // One MiB is far more than any of the cases inflates to, the largest being 60 rows of 121
    // bytes. The output buffer thus never limits the count; only the missing input does.
    Bytes inflated(1 << 20);
    z.next_in = data.data();
    z.avail_in = static_cast<uInt>(kept);
    z.next_out = inflated.data();
    z.avail_out = static_cast<uInt>(inflated.size());
    // Z_SYNC_FLUSH asks for as much output as the input allows. The stream has no end, so the
    // return value tells nothing useful here and total_out is read instead.
    inflate(&z, Z_SYNC_FLUSH);
    // One filter byte, then the pixels packed into bits and rounded up to whole bytes. For 90
    // pixels of 2-bit grey that is 180 bits, 23 bytes, and 24 with the filter byte.
    const std::size_t row_bytes =
        1 + (static_cast<std::size_t>(c.picture.width) *
                 testing_support::png_channels(c.picture.colour_type) * c.picture.bit_depth +
             7) /
                8;
    const int rows = static_cast<int>(z.total_out / row_bytes);
    inflateEnd(&z);
    // Makes sure the cut really costs at least one row; otherwise no warning would be due and the
    // comparison below would be wrong.
    ASSERT_LT(rows, c.picture.height);

    const Decoded full = run_decoder(png_decoder(), whole);
    const Decoded cut = run_decoder(png_decoder(), file);
    ASSERT_TRUE(cut.decoded) << cut.failure;
    // The uncut file's decoded pixels serve as the reference, so this test checks the cut and
    // leaves correct colours for each picture type to the other tests.
    const std::vector<Rgb> want = full.pixels();
    const std::vector<Rgb> got = cut.pixels();
    const auto split = static_cast<std::ptrdiff_t>(rows) * c.picture.width;
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + split, want.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + split, got.end(), [](Rgb v) { return v == 0; }));
    // Compares the complete list, so a second warning, or one repeated for each missing row, fails
    // as well.
    EXPECT_EQ(
        cut.warnings.lines(),
        (std::vector<std::string>{"image data end after row " + std::to_string(rows) + " of " +
                                  std::to_string(c.picture.height) + "; the rest is black"}));
    EXPECT_TRUE(full.warnings.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, PngCutShort,
                         ::testing::Values(CutCase{"rgb8_half", picture(40, 60, 2, 8, 3), 50},
                                           CutCase{"rgb8_most", picture(40, 60, 2, 8, 3), 97},
                                           CutCase{"rgb8_before_the_first_row",
                                                   picture(40, 60, 2, 8, 3), 1},
                                           CutCase{"palette4_half", picture(70, 50, 3, 4, 5), 50},
                                           CutCase{"grey2_most", picture(90, 50, 0, 2, 6), 90},
                                           CutCase{"grey16_half", picture(30, 40, 0, 16, 8), 50}),
                         CaseName());

// The file with its palette cut to its first `entries` entries (libpng
// writes no index past the palette, so the palette is cut afterwards).
Bytes with_palette_cut(Bytes file, std::uint32_t entries) {
    for (const testing_support::PngChunk& c : testing_support::png_chunks(file)) {
        if (c.type != "PLTE") continue;
        const auto at = static_cast<std::ptrdiff_t>(c.offset);
        // Removes the entries past the cut but leaves the 4 checksum bytes, which move up behind
        // the kept ones. With 6 entries cut to 2, data bytes 6 to 17 go. The count must not exceed
        // the entries the palette has.
        file.erase(file.begin() + at + 8 + 3 * entries, file.begin() + at + 8 + c.length);
        for (int i = 0; i < 4; ++i)
            file[c.offset + i] = static_cast<std::uint8_t>((3 * entries) >> (24 - 8 * i));
        // The checksum is computed bit by bit over the type and the remaining data. The mask in
        // the inner loop is all ones when the lowest bit is set and zero otherwise, so the
        // polynomial is applied only then.
        std::uint32_t crc = 0xFFFFFFFFu;
        for (std::size_t i = c.offset + 4; i < c.offset + 8 + 3 * entries; ++i) {
            crc ^= file[i];
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
        crc ^= 0xFFFFFFFFu;
        for (int i = 0; i < 4; ++i)
            file[c.offset + 8 + 3 * entries + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        // The erase has moved all later chunks, so the offsets in the list no longer fit the file
        // and the loop must not go on.
        break;
    }
    return file;
}

// Palette indices past the palette's entries are black, and said in a
// warning, interlaced or not.
TEST(PngPalette, IndicesPastItsEntriesAreSaid) {
    for (const bool interlaced : {false, true}) {
        PngPicture p;
        p.width = 3;
        p.height = 1;
        p.colour_type = 3;
        p.bit_depth = 8;
        p.interlaced = interlaced;
        p.palette = {rgb(255, 0, 0), rgb(0, 0, 255), rgb(0, 255, 0),
                     rgb(1, 1, 1),   rgb(2, 2, 2),   rgb(3, 3, 3)};
        // After the cut to 2 entries, 0 and 1 are still valid and 5 is not, which gives red,
        // black, blue. The black pixel in the middle also shows that decoding carries on after a
        // bad index.
        p.samples = {0, 5, 1};
        const Decoded d = run_decoder(png_decoder(), with_palette_cut(write_png(p), 2));
        ASSERT_TRUE(d.decoded) << d.refusal << d.failure;
        EXPECT_EQ(d.pixels(), (std::vector<Rgb>{rgb(255, 0, 0), 0, rgb(0, 0, 255)}));
        EXPECT_EQ(d.warnings.lines(),
                  std::vector<std::string>{
                      "palette indices past the 2 entries of the palette; those pixels are black"});
        // The palette is just as short, but no pixel uses a missing entry, so nothing may be said.
        // It is the use of an index that causes the warning, not the size of the palette.
        p.samples = {0, 1, 1};
        EXPECT_TRUE(run_decoder(png_decoder(), with_palette_cut(write_png(p), 2)).warnings.empty());
    }
}

// The first three inputs are an empty file, a PNG signature without its last byte, and the start
// of a JPEG file. The rest fix the width limit from both sides: 32768 is refused and 32767
// accepted.
TEST(PngOpen, RefusesWhatIsNoPngAndSizesTheOutputCannotHold) {
    EXPECT_EQ(run_decoder(png_decoder(), {}).result, 0);
    EXPECT_EQ(run_decoder(png_decoder(), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A}).result, 0);
    EXPECT_EQ(run_decoder(png_decoder(), {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0, 0, 0}).result, 0);
    const Decoded wide = run_decoder(png_decoder(), write_png(picture(32768, 1, 0, 1)));
    EXPECT_EQ(wide.result, 0);
    const Decoded widest = run_decoder(png_decoder(), write_png(picture(32767, 1, 0, 1)), 0, 0);
    EXPECT_EQ(widest.result, 1);
    EXPECT_EQ(widest.width, 32767);
}

// A new open releases what an accepted but never decoded file left behind;
// the leak check of the test run sees the rest.
TEST(PngOpen, AnOpenAfterAnUndecodedOneStartsAfresh) {
    // The two pictures differ in size and colour type, so that anything kept from the first would
    // show in the second's width or height.
    const Bytes first = write_png(picture(3, 3, 6, 8));
    const Bytes second = write_png(picture(2, 5, 0, 8));
    EXPECT_EQ(run_decoder(png_decoder(), first, 0, 0).result, 1);  // opened only
    const Decoded d = run_decoder(png_decoder(), second);
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.width, 2);
    EXPECT_EQ(d.height, 5);
    EXPECT_TRUE(d.decoded);
}

// ---- The PngSuite -----------------------------------------------------------

// A second reading of the file through libpng's whole-picture interface:
// expanded to 8-bit RGB, alpha dropped, no gamma. False on a libpng error.
bool read_png_second_opinion(const Bytes& file, int& width, int& height, std::vector<Rgb>& out);

// Reading position for read_from. The offset never passes the end of the file, which keeps the
// subtraction in the bounds check from wrapping. The file is borrowed and must outlive the reader.
struct ReadState {
    const Bytes* file;
    std::size_t at;
};

void read_from(png_structp png, png_bytep data, png_size_t n) {
    auto* s = static_cast<ReadState*>(png_get_io_ptr(png));
    // png_error does not return but jumps to the setjmp in read_all, so the copy below runs only
    // when enough bytes are left.
    if (n > s->file->size() - s->at) png_error(png, "end of data");
    std::copy_n(s->file->data() + s->at, n, data);
    s->at += n;
}

bool read_all(png_structp png, png_infop info) {
    // libpng reports errors by jumping back here, where setjmp then returns a nonzero value. The
    // function is kept apart from its caller so that the jump lands in a frame with no C++
    // objects, and the caller can release the libpng structures in the normal way.
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_png(png, info,
                 PNG_TRANSFORM_EXPAND | PNG_TRANSFORM_STRIP_16 | PNG_TRANSFORM_STRIP_ALPHA |
                     PNG_TRANSFORM_GRAY_TO_RGB,
                 nullptr);
    return true;
}

bool read_png_second_opinion(const Bytes& file, int& width, int& height, std::vector<Rgb>& out) {
    ReadState state{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_read_fn(png, &state, read_from);
    const bool ok = read_all(png, info);
    if (ok) {
        width = static_cast<int>(png_get_image_width(png, info));
        height = static_cast<int>(png_get_image_height(png, info));
        png_bytepp rows = png_get_rows(png, info);
        out.clear();
        for (int y = 0; y < height; ++y) {
            // After the transforms in read_all each pixel is three bytes, red first, whatever the
            // file held. The rows belong to the info structure, so they are copied out before it
            // is destroyed.
            for (int x = 0; x < width; ++x)
                out.push_back(rgb(rows[y][3 * x], rows[y][3 * x + 1], rows[y][3 * x + 2]));
        }
    }
    // Runs after success and failure alike, as read_all returns normally in both cases.
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

// The colour count stays text because it is only compared with another number turned into text.
struct IndexEntry {
    int width = 0;
    int height = 0;
    std::string mode;
    std::string colours;
};

// The corpus index: size, mode and distinct colour count by another reader.
std::map<std::string, IndexEntry> corpus_index() {
    std::map<std::string, IndexEntry> out;
    std::ifstream in(corpus_file("INDEX.tsv"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream s(line);
        std::string field;
        while (std::getline(s, field, '\t')) fields.push_back(field);
        // The field count is tested first, since the fields used below go up to the sixth. Entries
        // with a dash for the width have no size to compare and are left out, which also keeps
        // stoi from throwing on them.
        if (fields.size() < 6 || fields[2] == "-") continue;
        out[fields[0]] = {std::stoi(fields[2]), std::stoi(fields[3]), fields[4], fields[5]};
    }
    return out;
}

std::vector<std::string> pngsuite_names() {
    std::vector<std::string> names;
    const auto dir = corpus_file("png/pngsuite");
    // An empty path means that there is no corpus. Iterating over it would throw, whereas an empty
    // list lets the tests skip themselves.
    if (dir.empty()) return names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".png") names.push_back(entry.path().stem().string());
    }
    // The order of a directory listing is unspecified. Sorting makes runs repeatable, and the
    // search for twins by binary_search depends on it.
    std::sort(names.begin(), names.end());
    return names;
}

Bytes pngsuite_file(const std::string& name) {
    return testing_support::read_bytes(corpus_file("png/pngsuite/" + name + ".png").string());
}

// Each file is judged by two independent sources: a second decode through libpng, compared pixel
// by pixel, and the corpus index for size and number of colours. The second decode shares libpng's
// possible errors, which the index can reveal.
TEST(PngSuite, EveryValidFileDecodesAsAnotherReadingDoes) {
    const auto names = pngsuite_names();
    if (names.empty()) GTEST_SKIP() << "no corpus";
    const auto index = corpus_index();
    int checked = 0;
    for (const std::string& name : names) {
        // Names that start with x are the suite's deliberately corrupt files;
        // CorruptedFilesAreRefused handles them.
        if (name[0] == 'x') continue;
        SCOPED_TRACE(name);
        const Bytes file = pngsuite_file(name);
        const Decoded d = run_decoder(png_decoder(), file);
        EXPECT_EQ(d.result, 1);
        ASSERT_TRUE(d.decoded);
        int width = 0;
        int height = 0;
        std::vector<Rgb> second;
        ASSERT_TRUE(read_png_second_opinion(file, width, height, second));
        EXPECT_EQ(d.width, width);
        EXPECT_EQ(d.height, height);
        EXPECT_EQ(d.pixels(), second);
        const auto entry = index.find("png/pngsuite/" + name + ".png");
        ASSERT_NE(entry, index.end());
        EXPECT_EQ(d.width, entry->second.width);
        EXPECT_EQ(d.height, entry->second.height);
        // The index's colour counts come from a reader of its own; 16-bit
        // grey (mode I) is clipped there instead of cut to the high byte.
        if (entry->second.mode != "I") {
            const std::vector<Rgb> pixels = d.pixels();
            EXPECT_EQ(std::to_string(std::set<Rgb>(pixels.begin(), pixels.end()).size()),
                      entry->second.colours);
        }
        ++checked;
    }
    // Guards against an incomplete corpus, with which the loop would pass after checking few files
    // or none.
    EXPECT_GT(checked, 150);
}

TEST(PngSuite, InterlacedFilesEqualTheirTwins) {
    const auto names = pngsuite_names();
    if (names.empty()) GTEST_SKIP() << "no corpus";
    int pairs = 0;
    for (const std::string& name : names) {
        // In PngSuite names the fourth letter tells whether a file is interlaced: basi0g01 is, and
        // basn0g01 holds the same picture without interlacing.
        if (name[0] == 'x' || name[3] != 'i') continue;
        std::string twin = name;
        twin[3] = 'n';
        // Not each interlaced name needs a partner; those without one are passed over, and the
        // count at the end makes sure enough pairs remain.
        if (!std::binary_search(names.begin(), names.end(), twin)) continue;
        SCOPED_TRACE(name);
        const Decoded a = run_decoder(png_decoder(), pngsuite_file(name), k_sentinel);
        const Decoded b = run_decoder(png_decoder(), pngsuite_file(twin), k_sentinel);
        ASSERT_TRUE(a.decoded && b.decoded);
        // The comparison covers the raw memory with its padding, which is why both decodes get the
        // same fill byte.
        EXPECT_EQ(a.memory, b.memory);
        ++pairs;
    }
    EXPECT_GT(pairs, 20);
}

TEST(PngSuite, CorruptedFilesAreRefused) {
    const auto names = pngsuite_names();
    if (names.empty()) GTEST_SKIP() << "no corpus";
    int refused = 0;
    for (const std::string& name : names) {
        if (name[0] != 'x') continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(run_decoder(png_decoder(), pngsuite_file(name)).result, 0);
        ++refused;
    }
    // An exact count, unlike the lower bounds above: adding or removing a corrupt file in the
    // corpus means changing this number too.
    EXPECT_EQ(refused, 14);
}

}  // namespace
}  // namespace decoder_tests
