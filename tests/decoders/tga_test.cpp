// SPDX-License-Identifier: GPL-3.0-or-later
// The TGA decoder on files made in the tests and on the shared corpus.
#include "decoders/tga.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "tests/decoders/decoder_harness.hpp"
#include "tests/support/png_reference.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tga_builder.hpp"

namespace decoder_tests {
namespace {

using decoder_tests::PrintTo;  // case names in test output
using testing_support::make_tga;
using testing_support::tga_value;
using testing_support::TgaHeader;

// Handed to the decoder harness, which fills the bytes behind each row's pixels with it.
// expect_picture then demands that they are all still 0xCD, so a decoder that writes one byte too
// many in a row fails even when its pixels are right.
constexpr std::uint8_t k_sentinel =
    0xCD;  // bytes after each row's pixels: shows a write past the row

// Distinct colours p0, p1, ... for pixels in file order.
Rgb colour(int i) { return rgb(10 + i, 100 + 3 * i, 200 - i); }

// Stored pixel values one after another, with no gap or mark between rows. The same list therefore
// serves as the body of an uncompressed picture and as the values inside a raw packet; where a row
// ends follows from the header's width alone.
Bytes values(const std::vector<Rgb>& colours, int depth) {
    Bytes out;
    for (Rgb c : colours) {
        const Bytes v = tga_value(c, depth);
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}

// A raw packet is a count byte followed by one value for each pixel. The list must hold 1 to 128
// colours: four colours give the header 0x03 and 128 give 0x7F, while 129 would give 0x80, which
// already means a run of one.
Bytes raw_packet(const std::vector<Rgb>& colours, int depth) {
    Bytes out = {static_cast<std::uint8_t>(colours.size() - 1)};
    const Bytes v = values(colours, depth);
    out.insert(out.end(), v.begin(), v.end());
    return out;
}

// A run packet has the top bit of its header set and carries a single value. The low seven bits
// hold the count less one, hence 127 + count: 1 gives 0x80 and 128 gives 0xFF. A count of 129
// would wrap to 0x00, a raw packet of one.
Bytes run_packet(int count, Rgb c, int depth) {
    Bytes out = {static_cast<std::uint8_t>(127 + count)};
    const Bytes v = tga_value(c, depth);
    out.insert(out.end(), v.begin(), v.end());
    return out;
}

// Takes the first part by value and appends to that copy, so calls can be nested to chain packets
// in file order without changing the caller's bytes.
Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Turns file indices into colours. A negative index stands for a pixel the data never reach and
// becomes 0, which is black, the same convention as the -1 entries in the damage tables below.
std::vector<Rgb> colours_of(const std::vector<int>& file_indices) {
    std::vector<Rgb> out;
    for (int i : file_indices) out.push_back(i < 0 ? 0 : colour(i));
    return out;
}

// The colours as values of `depth` bits keep them: 15 and 16 bits keep the
// top 5 bits of each channel.
std::vector<Rgb> as_stored(std::vector<Rgb> colours, int depth) {
    // At 24 and 32 bits the colours come back untouched. At 15 and 16 bits the low three bits of
    // each channel are cleared, so colour(1), which is rgb(11, 103, 199), is expected as rgb(8,
    // 96, 192).
    if (depth == 15 || depth == 16)
        for (Rgb& c : colours) c &= 0xF8F8F8u;
    return colours;
}

// Builds a whole file around the pixel data and decodes it with the sentinel in place, so that the
// result can go straight to expect_picture. Tests that need to alter the finished file, or that
// only ask what open says, call run_decoder themselves.
Decoded decode_tga(const TgaHeader& header, const Bytes& body) {
    return run_decoder(tga_decoder(), make_tga(header, body), k_sentinel);
}

// Every pixel written, and nothing after the last pixel of a row.
void expect_picture(const Decoded& d, const std::vector<Rgb>& expected) {
    // Nothing below means anything without a decoded picture, so a failure ends the check here.
    // ASSERT leaves only this function, though: the calling test goes on with its next statement.
    ASSERT_TRUE(d.decoded);
    EXPECT_EQ(d.result, 1);
    // Three bytes a pixel are asked of grey and colour-mapped pictures too, since the tests of
    // types 1, 3, 9 and 11 end in this same check. The indexed form is looked at separately in
    // TgaColourTable.
    EXPECT_EQ(d.pixel_bytes, 3);
    EXPECT_EQ(d.pixels(), expected);
    // The expected bytes are made as long as the padding found, so rows that need no padding
    // compare empty with empty and pass.
    EXPECT_EQ(d.padding(), Bytes(d.padding().size(), k_sentinel));
}

// ---- Placement: origin bits, both image types, both depths -------------

struct OriginCase {
    const char* name;
    // Bit 0x20 says that the first stored row is the top one, bit 0x10 that each row is stored
    // from right to left. With neither set the file starts at the bottom left.
    std::uint8_t descriptor;
    std::vector<int> top_first;  // file index of each pixel of the 3 x 2 picture, row 0 first
};

// The parameters are the origin, the image type (2 uncompressed, 10 run-length) and the depth in
// bits. Type and depth are plain ints here and are narrowed when the header is filled in.
class TgaOrigin : public ::testing::TestWithParam<std::tuple<OriginCase, int, int>> {};

// Stores the same six colours in the same file order each time and changes only the origin bits,
// the packing and the depth. Any difference in where a colour lands must therefore come from how
// the decoder treats the origin.
TEST_P(TgaOrigin, PlacesRowsAndPixelsByTheOriginBits) {
    const auto& [c, type, depth] = GetParam();
    const std::vector<Rgb> file_order = colours_of({0, 1, 2, 3, 4, 5});
    TgaHeader h;
    h.image_type = static_cast<std::uint8_t>(type);
    h.width = 3;
    h.height = 2;
    h.depth = static_cast<std::uint8_t>(depth);
    // Other descriptor bits (alpha depth) are not looked at.
    h.descriptor = static_cast<std::uint8_t>(c.descriptor | 0x08);
    // Run-length data: a raw packet running across the row end, then a run
    // of one and a raw packet of one.
    const Bytes body =
        type == 2 ? values(file_order, depth)
                  : join(join(raw_packet({file_order.begin(), file_order.begin() + 4}, depth),
                              run_packet(1, file_order[4], depth)),
                         raw_packet({file_order[5]}, depth));
    // The order of expected pixels comes from top_first and their precision from the depth. Both
    // are worked out without the decoder, so an error in placement and an error in channel width
    // each show up.
    expect_picture(decode_tga(h, body), as_stored(colours_of(c.top_first), depth));
}

// Four origins, two types and four depths make 32 cases. The 3 x 2 picture holds file pixels 0 1 2
// and 3 4 5 as its rows: bottom-left shows the second row first, giving 3 4 5 0 1 2, while
// top-right keeps the row order and mirrors each row, giving 2 1 0 5 4 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, TgaOrigin,
    ::testing::Combine(::testing::Values(OriginCase{"bottom_left", 0x00, {3, 4, 5, 0, 1, 2}},
                                         OriginCase{"bottom_right", 0x10, {5, 4, 3, 2, 1, 0}},
                                         OriginCase{"top_left", 0x20, {0, 1, 2, 3, 4, 5}},
                                         OriginCase{"top_right", 0x30, {2, 1, 0, 5, 4, 3}}),
                       ::testing::Values(2, 10), ::testing::Values(15, 16, 24, 32)),
    [](const auto& param_info) {
        // A tuple has no name member for CaseName() to use, so the name is put together here, for
        // example top_left_type10_16bit. GoogleTest needs parameter names that are unique within
        // the suite and made of letters, digits and underscores.
        return std::string(std::get<0>(param_info.param).name) + "_type" +
               std::to_string(std::get<1>(param_info.param)) + "_" +
               std::to_string(std::get<2>(param_info.param)) + "bit";
    });

// The smallest picture with more than one row and column, written out in full instead of through a
// table. Pixels 0 and 1 are stored first and so end up in the lower row: 2 3 on top, 0 1 below.
// Type, depth and descriptor stay at the defaults of TgaHeader, which this test relies on.
TEST(TgaUncompressed, TwoByTwoBottomLeftPutsTheFirstStoredRowAtTheBottom) {
    TgaHeader h;
    h.width = 2;
    h.height = 2;
    expect_picture(decode_tga(h, values(colours_of({0, 1, 2, 3}), 24)), colours_of({2, 3, 0, 1}));
}

// ---- 16-bit values ----------------------------------------------------------

struct SixteenBitCase {
    const char* name;
    // Red sits in bits 10 to 14, green in bits 5 to 9 and blue in bits 0 to 4. Bit 15 is the
    // attribute bit and must not change the colour.
    std::uint16_t value;
    Rgb expected;
};

class TgaSixteenBit : public ::testing::TestWithParam<SixteenBitCase> {};

// Each five-bit channel is multiplied by 8 with nothing added to fill the low bits, so the full
// value 31 becomes 248 and not 255. A decoder that spreads the range up to 255 fails on the white
// and single-channel cases.
TEST_P(TgaSixteenBit, FiveBitsAChannelTimesEight) {
    const SixteenBitCase& c = GetParam();
    TgaHeader h;
    h.width = 1;
    h.height = 1;
    h.depth = 16;
    // The value is stored low byte first: red, 0x7C00, goes into the file as 00 7C. The casts keep
    // just the eight bits meant for each byte.
    expect_picture(decode_tga(h, {static_cast<std::uint8_t>(c.value),
                                  static_cast<std::uint8_t>(c.value >> 8)}),
                   {c.expected});
}

// The single-channel cases catch swapped channels, and 0x0421 sets the lowest bit of each channel
// to show that one step is worth 8. The two cases with bit 15 set must give the same colours as
// 0x0000 and 0x7FFF.
INSTANTIATE_TEST_SUITE_P(
    Cases, TgaSixteenBit,
    ::testing::Values(SixteenBitCase{"white", 0x7FFF, rgb(248, 248, 248)},
                      SixteenBitCase{"attribute_bit_only", 0x8000, 0},
                      SixteenBitCase{"red", 0x7C00, rgb(248, 0, 0)},
                      SixteenBitCase{"green", 0x03E0, rgb(0, 248, 0)},
                      SixteenBitCase{"blue", 0x001F, rgb(0, 0, 248)},
                      SixteenBitCase{"lowest_bit_of_each", 0x0421, rgb(8, 8, 8)},
                      SixteenBitCase{"white_with_attribute", 0xFFFF, rgb(248, 248, 248)}),
    CaseName());

// ---- Run-length packets -----------------------------------------------------

// Headers 0x00 (raw 1), 0x7F (raw 128), 0x80 (run 1), 0xFF (run 128), then a
// raw packet of 2, in a picture 5 wide whose packets cross rows: 260 pixels.
class TgaPackets : public ::testing::TestWithParam<int> {};

// Picture and file are built side by side, packet by packet. The counts 1, 128, 1, 128 and 2 add
// up to 260 pixels, exactly 5 x 52, so a header read as one pixel too many or too few shifts
// everything after it and shows in the comparison.
TEST_P(TgaPackets, HeaderBytesAtTheLimitsGiveTheirCounts) {
    const int depth = GetParam();
    std::vector<Rgb> expected = {colour(0)};
    std::vector<Rgb> raw128;
    for (int i = 0; i < 128; ++i) raw128.push_back(colour(1 + i));
    expected.insert(expected.end(), raw128.begin(), raw128.end());
    // The run of one lies between two packets of 128 and has a colour of its own, so it cannot be
    // lost or repeated without the picture changing.
    expected.push_back(rgb(1, 2, 3));
    expected.insert(expected.end(), 128, rgb(4, 5, 6));
    expected.push_back(rgb(7, 8, 9));
    expected.push_back(rgb(10, 11, 12));
    Bytes body = raw_packet({colour(0)}, depth);
    // Checks the test's own helper: the case is only worth something if the first header really is
    // the smallest raw one.
    ASSERT_EQ(body[0], 0x00);
    body = join(body, raw_packet(raw128, depth));
    body = join(body, run_packet(1, rgb(1, 2, 3), depth));
    body = join(body, run_packet(128, rgb(4, 5, 6), depth));
    body = join(body, raw_packet({rgb(7, 8, 9), rgb(10, 11, 12)}, depth));
    // Header bytes plus values for each packet in turn: 404 bytes at 24 bits and 537 at 32. If the
    // helpers built other packets than intended, the test stops here and the decoder is not
    // blamed.
    ASSERT_EQ(body.size(),
              depth == 24 ? 1 + 3 + 1 + 384 + 4 + 4 + 7u : 1 + 4 + 1 + 512 + 5 + 5 + 9u);
    TgaHeader h;
    h.image_type = 10;
    h.width = 5;
    h.height = 52;
    h.depth = static_cast<std::uint8_t>(depth);
    // Top-left origin, so file order is also the order from the top row down and the expected list
    // needs no rearranging.
    h.descriptor = 0x20;
    const Decoded d = decode_tga(h, body);
    expect_picture(d, expected);
    // Five pixels of three bytes fill 15 bytes of a 16-byte row. Each row thus has one byte of
    // padding, which gives the sentinel check in expect_picture something to look at.
    EXPECT_EQ(d.stride, 16u);
}

// Only 24 and 32 bits: the size check in the test knows the body length for these two depths, and
// any depth other than 24 is held to the 32-bit figure.
INSTANTIATE_TEST_SUITE_P(Depths, TgaPackets, ::testing::Values(24, 32));

// ---- Short data, overlong packets, odd headers ------------------------------

struct DamageCase {
    const char* name;
    // Either 2 or 10. The body has to be packed to match, as nothing in the test converts it.
    std::uint8_t type;
    std::uint8_t descriptor;
    Bytes body;                  // 24-bit values, picture 3 x 2
    std::vector<int> top_first;  // file index of each pixel, -1 for one never written
};

class TgaDamage : public ::testing::TestWithParam<DamageCase> {};

// Damage must not move the pixels that did arrive. Each of them has to stand where it would in a
// complete picture, with the missing ones black in their own places, so short data in a
// bottom-left file leave the gap in the top row.
TEST_P(TgaDamage, WritesWhatTheDataHoldAndPlacesItAsACompletePicture) {
    const DamageCase& c = GetParam();
    TgaHeader h;
    h.image_type = c.type;
    h.width = 3;
    h.height = 2;
    h.descriptor = c.descriptor;
    std::vector<Rgb> expected;
    for (int i : c.top_first) expected.push_back(i < 0 ? 0 : colour(i));  // never written: black
    expect_picture(decode_tga(h, c.body), expected);
}

// The three short forms below keep the case table readable: they take indices in place of colours
// and fix the depth at 24 bits, three bytes a value. The limit of 1 to 128 pixels a packet applies
// to raw24 and run24 as well.
Bytes v24(std::vector<int> indices) { return values(colours_of(indices), 24); }
Bytes raw24(std::vector<int> indices) { return raw_packet(colours_of(indices), 24); }
Bytes run24(int count, int index) { return run_packet(count, colour(index), 24); }
// Drops bytes from the end to imitate a file that stops early. The number dropped must not exceed
// the size, since the end of the copied range would otherwise lie before its start.
Bytes cut(Bytes b, std::size_t drop) {
    return Bytes(b.begin(), b.end() - static_cast<std::ptrdiff_t>(drop));
}

// Only whole values count. Five stored pixels less one byte are 14 bytes, so pixels 0 to 3 are
// shown and the two bytes left over are dropped. A run whose value is cut gives no pixels at all:
// after the raw packet of 0 and 1, the run of four adds nothing. A raw packet cut short still
// gives the values it has, three of four in rle_raw_packet_ends_early.
INSTANTIATE_TEST_SUITE_P(
    Cases, TgaDamage,
    ::testing::Values(
        DamageCase{"uncompressed_ends_inside_a_pixel",
                   2,
                   0x00,
                   cut(v24({0, 1, 2, 3, 4}), 1),
                   {3, -1, -1, 0, 1, 2}},
        DamageCase{"uncompressed_without_pixel_data", 2, 0x00, {}, {-1, -1, -1, -1, -1, -1}},
        DamageCase{"uncompressed_extra_data_ignored",
                   2,
                   0x20,
                   v24({0, 1, 2, 3, 4, 5, 6, 7}),
                   {0, 1, 2, 3, 4, 5}},
        DamageCase{"rle_ends_inside_a_value",
                   10,
                   0x00,
                   join(raw24({0, 1}), cut(run24(4, 2), 1)),
                   {-1, -1, -1, 0, 1, -1}},
        DamageCase{"rle_ends_after_a_packet_header",
                   10,
                   0x10,
                   join(raw24({0, 1, 2, 3}), Bytes{0x81}),
                   {-1, -1, 3, 2, 1, 0}},
        DamageCase{"rle_raw_packet_ends_early",
                   10,
                   0x20,
                   cut(raw24({0, 1, 2, 3}), 3),
                   {0, 1, 2, -1, -1, -1}},
        // A last packet longer than the pixels left is cut at the last pixel;
        // the picture is still placed and mirrored, and what follows is unused.
        DamageCase{"rle_last_run_too_long",
                   10,
                   0x00,
                   join(join(raw24({0, 1, 2, 3, 4}), run24(4, 5)), run24(128, 9)),
                   {3, 4, 5, 0, 1, 2}},
        DamageCase{"rle_last_run_too_long_mirrored",
                   10,
                   0x10,
                   join(raw24({0, 1, 2, 3, 4}), run24(128, 5)),
                   {5, 4, 3, 2, 1, 0}},
        DamageCase{"rle_last_raw_packet_too_long",
                   10,
                   0x00,
                   join(raw24({0, 1, 2, 3}), raw24({4, 5, 6, 7})),
                   {3, 4, 5, 0, 1, 2}},
        DamageCase{
            "rle_one_run_for_everything_and_more", 10, 0x30, run24(128, 7), {7, 7, 7, 7, 7, 7}}),
    CaseName());

// Describes what lies between the 18-byte header and the first pixel. The pixel data themselves
// are the same in each case, so only the computed start can make the picture wrong.
struct StartCase {
    const char* name;
    std::uint8_t id_length;
    std::uint16_t map_length;
    // Bits in one map entry. An entry takes whole bytes in the file, so 15 bits occupy two.
    std::uint8_t map_bits;
};

class TgaPixelDataStart : public ::testing::TestWithParam<StartCase> {};

// make_tga fills ID and colour map with 0xEE: a wrong start shows as colour.
TEST_P(TgaPixelDataStart, SkipsIdAndColourMapInWholeBytesPerEntry) {
    const StartCase& c = GetParam();
    TgaHeader h;
    h.id_length = c.id_length;
    // The header announces a map only when it has entries. The case with entry bits but no entries
    // therefore has map type 0 as well, and the decoder must find zero bytes to skip.
    h.map_type = c.map_length ? 1 : 0;
    h.map_length = c.map_length;
    h.map_bits = c.map_bits;
    h.width = 2;
    h.height = 1;
    expect_picture(decode_tga(h, v24({0, 1})), colours_of({0, 1}));
}

// With the 18-byte header the pixels start at byte 23 for the ID of 5, at 786 for 256 entries of 3
// bytes, at 24 for three 15-bit entries and at 281 for the ID of 255 plus two entries of 4 bytes.
// Counting three 15-bit entries as 45 bits, or 5 whole bytes, would start one byte early.
INSTANTIATE_TEST_SUITE_P(Cases, TgaPixelDataStart,
                         ::testing::Values(StartCase{"id_5_no_map", 5, 0, 0},
                                           StartCase{"map_256_of_24_bits", 0, 256, 24},
                                           StartCase{"map_3_of_15_bits", 0, 3, 15},
                                           StartCase{"map_2_of_32_bits_and_id", 255, 2, 32},
                                           StartCase{"map_bits_but_no_entries", 0, 0, 24}),
                         CaseName());

// The file ends before the place where its pixels should begin. For type 2 that is treated like
// any other short data: the picture is still made at the size in the header, with both pixels
// black. A plain TEST can share the name of the parameterised suite because those cases run under
// the prefix Cases/.
TEST(TgaPixelDataStart, BeyondTheFileDecodesNothing) {
    TgaHeader h;
    h.id_length = 255;
    h.width = 2;
    h.height = 1;
    // 18 + 255 bytes of ID are written by make_tga; cut the file inside the ID.
    Bytes file = make_tga(h, {});
    // 100 bytes is well past the header but short of byte 273, where the ID ends, so the header
    // can be read in full while the start of the pixel data lies outside the file.
    file.resize(100);
    const Decoded d = run_decoder(tga_decoder(), file, k_sentinel);
    ASSERT_TRUE(d.decoded);
    EXPECT_EQ(d.pixels(), std::vector<Rgb>(2, 0));
}

// ---- What open accepts -----------------------------------------------------

struct CheckCase {
    const char* name;
    Bytes file;
    // 1 when the decoder takes the file and 0 when it does not. This table does not tell a refusal
    // with a reason from a file left to others; TgaKindOpen does.
    int result;
};

class TgaOpen : public ::testing::TestWithParam<CheckCase> {};

// Only the result is compared, so no sentinel is passed and the pixels are not looked at.
TEST_P(TgaOpen, LooksAtTheImageTypeAndTheLength) {
    const CheckCase& c = GetParam();
    const Decoded d = run_decoder(tga_decoder(), c.file);
    EXPECT_EQ(d.result, c.result);
}

// A 4 x 4 picture's header with no pixel data behind it. Taking one byte off the end therefore
// cuts into the header itself, which is how the short_header case is made.
Bytes header_of_type(std::uint8_t type, std::uint8_t depth = 24) {
    TgaHeader h;
    h.image_type = type;
    h.width = 4;
    h.height = 4;
    h.depth = depth;
    return make_tga(h, {});
}

// Types 2 and 10 are taken with no pixel data at all, unlike the uncompressed and run-length grey
// and mapped types further down, which need a minimum. Type 130 is 128 + 2, so a check that looked
// only at the low bits of the type byte would wrongly take it as type 2.
INSTANTIATE_TEST_SUITE_P(Cases, TgaOpen,
                         ::testing::Values(CheckCase{"empty", {}, 0},
                                           CheckCase{"short_header", cut(header_of_type(2), 1), 0},
                                           CheckCase{"header_only_type_2", header_of_type(2), 1},
                                           CheckCase{"header_only_type_10", header_of_type(10), 1},
                                           CheckCase{"no_image_data_type_0", header_of_type(0), 0},
                                           CheckCase{"type_130", header_of_type(130), 0}),
                         CaseName());

// A depth the image type cannot have is refused with a reason that names it,
// never taken as a black picture.
struct DepthCase {
    const char* name;
    TgaHeader header;
    const char* reason;
};

class TgaImpossibleDepth : public ::testing::TestWithParam<DepthCase> {};

// The 64 bytes of body are more than the listed pictures need: six pixels of 33 bits, rounded up
// to 5 bytes each, come to 30. The depth is thus the only thing left to object to, and the reason
// must say so.
TEST_P(TgaImpossibleDepth, IsRefusedWithTheDepthNamed) {
    const DepthCase& c = GetParam();
    const Decoded d = run_decoder(tga_decoder(), make_tga(c.header, Bytes(64, 0x77)));
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.refusal, c.reason);
}

// Arguments follow the order of the fields in the file, with the map type before the image type.
// ID length, first map entry and descriptor keep their TgaHeader defaults. The table of
// TgaKindOpen uses it as well.
TgaHeader header(std::uint8_t map_type, std::uint8_t type, std::uint16_t map_length,
                 std::uint8_t map_bits, std::uint16_t width, std::uint16_t height,
                 std::uint8_t depth) {
    TgaHeader h;
    h.map_type = map_type;
    h.image_type = type;
    h.map_length = map_length;
    h.map_bits = map_bits;
    h.width = width;
    h.height = height;
    h.depth = depth;
    return h;
}

// The wording depends on the kind of picture, true-colour, colour-mapped or grey, and on what does
// not fit. In mapped_rle_entries_of_8_bits the index depth of 8 is fine and it is the size of the
// map entries that is named.
INSTANTIATE_TEST_SUITE_P(
    Cases, TgaImpossibleDepth,
    ::testing::Values(DepthCase{"type2_8bit", header(0, 2, 0, 0, 3, 2, 8),
                                "true-colour pixels of 8 bits are not read"},
                      DepthCase{"type2_0bit", header(0, 2, 0, 0, 3, 2, 0),
                                "true-colour pixels of 0 bits are not read"},
                      DepthCase{"type10_8bit", header(0, 10, 0, 0, 3, 2, 8),
                                "true-colour pixels of 8 bits are not read"},
                      DepthCase{"type10_33bit", header(0, 10, 0, 0, 3, 2, 33),
                                "true-colour pixels of 33 bits are not read"},
                      DepthCase{"mapped_24bit", header(1, 1, 2, 24, 3, 2, 24),
                                "colour-mapped pixels of 24 bits are not read"},
                      DepthCase{"mapped_rle_entries_of_8_bits", header(1, 9, 2, 8, 3, 2, 8),
                                "colour-map entries of 8 bits are not read"},
                      DepthCase{"grey_24bit", header(0, 3, 0, 0, 3, 2, 24),
                                "grey pixels of 24 bits are not read"},
                      DepthCase{"grey_rle_32bit", header(0, 11, 0, 0, 3, 2, 32),
                                "grey pixels of 32 bits are not read"}),
    CaseName());

// The height of 65535 would be negative as a signed 16-bit number, so it has to be read as
// unsigned. Whether such a picture is then decoded is left open: only the result of open and the
// two sizes are checked.
TEST(TgaOpen, TakesTheSizeFromTheHeaderEvenWithoutPixelData) {
    TgaHeader h;
    h.width = 32767;
    h.height = 65535;
    const Decoded d = run_decoder(tga_decoder(), make_tga(h, {}));
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.width, 32767);
    EXPECT_EQ(d.height, 65535);
}

// ---- Colour-mapped and grey pictures ------------------------------------------

// One kind of stored pixel value of types 1, 3, 9 and 11, with what each of
// the six distinct values it gives for pixels 0 to 5 looks like.
struct KindCase {
    // Used in the test name where a table lists kinds directly. Cases that wrap a kind in a struct
    // with its own name leave it empty.
    const char* name;
    std::uint8_t type;  // 1 or 3; the run-length form adds 8
    // Bits of one stored pixel: the grey value with or without alpha, or the index into the map.
    // The size of the colours in the map is map_bits, which is independent of this and is 0 for
    // grey.
    std::uint8_t depth;
    std::uint8_t map_bits;
    // The pixel index that the map's first entry stands for. With 200, an index of 203 picks the
    // fourth entry.
    std::uint16_t map_first;
};

// Colour-map entries: distinct, and exact at every entry size (multiples of 8
// in each channel, so that 15- and 16-bit entries hold them too).
Rgb map_colour(int i) { return rgb(8 * (i + 1), 8 * (2 * i + 3), 8 * (30 - i)); }

// Encodes one colour as a map entry. In an Rgb red is the lowest byte, in a 16-bit entry it is the
// highest channel, so the channels change places. map_colour(0) is rgb(8, 24, 240), in five bits
// 1, 3 and 30, which with the attribute bit gives 0x847E.
Bytes map_entry(Rgb c, int bits) {
    if (bits == 15 || bits == 16) {
        // 5 bits a channel, blue lowest; the attribute bit is set and ignored.
        const unsigned v =
            0x8000u | (((c >> 3) & 0x1F) << 10) | (((c >> 11) & 0x1F) << 5) | ((c >> 19) & 0x1F);
        // Low byte first, so the example above is stored as 7E 84.
        return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    }
    return tga_value(c, bits);
}

// A file of the kind, with the given colour-map entries, descriptor and pixel
// data; the map lies where the header says.
Bytes kind_file(const KindCase& k, bool run_length, std::uint8_t descriptor, int width, int height,
                const std::vector<Rgb>& map, const Bytes& body) {
    TgaHeader h;
    // An ID of three bytes keeps the map from starting directly after the header, so a decoder
    // that forgets the ID when looking for the map reads wrong colours.
    h.id_length = 3;
    h.map_type = k.type == 1 ? 1 : 0;
    // Type 1 becomes 9 and type 3 becomes 11 in run-length form. The body must already be packed
    // to match, since nothing is packed here.
    h.image_type = static_cast<std::uint8_t>(k.type + (run_length ? 8 : 0));
    h.map_first = k.map_first;
    h.map_length = static_cast<std::uint16_t>(map.size());
    h.map_bits = k.map_bits;
    h.width = static_cast<std::uint16_t>(width);
    h.height = static_cast<std::uint16_t>(height);
    h.depth = k.depth;
    h.descriptor = descriptor;
    Bytes file = make_tga(h, body);
    // make_tga has left room for the map and put filler there. The real entries are written over
    // it, starting at byte 21, and take as many bytes each as map_entry returns. Grey kinds pass
    // an empty map and the loop does nothing.
    std::size_t at = 18 + h.id_length;
    for (Rgb c : map) {
        for (std::uint8_t b : map_entry(c, k.map_bits)) file[at++] = b;
    }
    return file;
}

// The stored value of pixel i and the colour it shows.
Bytes kind_value(const KindCase& k, int i) {
    if (k.type == 3) {
        // Pixels 0 to 5 get the greys 5, 25, 45, 65, 85 and 105: all different, and none of them
        // black, so a pixel that was never written cannot pass for a stored one.
        const auto grey = static_cast<std::uint8_t>(20 * i + 5);
        return k.depth == 8 ? Bytes{grey}
                            : Bytes{grey, static_cast<std::uint8_t>(40 * i)};  // grey, alpha
    }
    // Pixel i always picks map entry i, whatever index the map begins at. With a first entry of
    // 300, pixel 2 is stored as 302, or 0x012E, low byte first as 2E 01. For 8-bit kinds the sum
    // has to stay below 256.
    const int index = k.map_first + i;
    return k.depth == 8
               ? Bytes{static_cast<std::uint8_t>(index)}
               : Bytes{static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8)};
}
Rgb kind_colour(const KindCase& k, int i) {
    // Grey goes into all three channels and the alpha byte of a 16-bit grey value has no
    // influence. For mapped kinds the first-entry index is left out on purpose, as kind_value has
    // already added it to the stored value.
    if (k.type == 3) return rgb(20 * i + 5, 20 * i + 5, 20 * i + 5);
    return map_colour(i);
}

// One map entry for each of the six pixels, so that pixel i shows map_colour(i) and each pixel of
// a picture can be told from the others.
std::vector<Rgb> six_map_colours() {
    std::vector<Rgb> map;
    for (int i = 0; i < 6; ++i) map.push_back(map_colour(i));
    return map;
}

// The counterpart of values() for these kinds: stored values in the order given, without packet
// headers. An index may be repeated.
Bytes kind_values(const KindCase& k, std::vector<int> indices) {
    Bytes out;
    for (int i : indices) out = join(out, kind_value(k, i));
    return out;
}
// Same header as in raw_packet, with 1 to 128 pixels allowed, but the values have the size of the
// kind: one byte or two.
Bytes kind_raw(const KindCase& k, std::vector<int> indices) {
    return join({static_cast<std::uint8_t>(indices.size() - 1)}, kind_values(k, indices));
}
// Same header as in run_packet. With a count of 128 and one-byte values it packs 128 pixels into
// two bytes, the densest form the format has.
Bytes kind_run(const KindCase& k, int count, int i) {
    return join({static_cast<std::uint8_t>(127 + count)}, kind_value(k, i));
}

// Covers each entry size for 8-bit indices and both grey depths. The first entry of 300 cannot be
// written in one byte, so that case fails if only the low byte of a 16-bit index is used.
const auto k_kinds = ::testing::Values(
    KindCase{"mapped8_map24", 1, 8, 24, 0}, KindCase{"mapped8_map15", 1, 8, 15, 0},
    KindCase{"mapped8_map16_first_200", 1, 8, 16, 200}, KindCase{"mapped8_map32", 1, 8, 32, 0},
    KindCase{"mapped16_map24_first_300", 1, 16, 24, 300}, KindCase{"grey8", 3, 8, 0, 0},
    KindCase{"grey16_with_alpha", 3, 16, 0, 0});

// The bool selects the run-length form. Kind and origin reuse the structs of the tables above, so
// the expected placement is the same list of file indices as for true-colour pictures.
class TgaKindOrigin : public ::testing::TestWithParam<std::tuple<KindCase, OriginCase, bool>> {};

// The same six pixels as in TgaOrigin, through each kind of value, each
// origin, uncompressed and run-length.
TEST_P(TgaKindOrigin, PlacesTheValuesColoursByTheOriginBits) {
    const auto& [k, origin, run_length] = GetParam();
    // The run-length form is split as in TgaOrigin: a raw packet of four that reaches one pixel
    // into the second row, a run of one and a raw packet of one.
    const Bytes body =
        run_length ? join(join(kind_raw(k, {0, 1, 2, 3}), kind_run(k, 1, 4)), kind_raw(k, {5}))
                   : kind_values(k, {0, 1, 2, 3, 4, 5});
    const Decoded d =
        run_decoder(tga_decoder(),
                    kind_file(k, run_length, origin.descriptor, 3, 2,
                              k.type == 1 ? six_map_colours() : std::vector<Rgb>{}, body),
                    k_sentinel);
    std::vector<Rgb> expected;
    // kind_colour gives what pixel i looks like and top_first where it goes, so one loop serves
    // all kinds. No rounding to five bits is needed, because the map colours are multiples of 8.
    for (int i : origin.top_first) expected.push_back(kind_colour(k, i));
    expect_picture(d, expected);
}

// Seven kinds, four origins and two packings give 56 cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, TgaKindOrigin,
    ::testing::Combine(k_kinds,
                       ::testing::Values(OriginCase{"bottom_left", 0x00, {3, 4, 5, 0, 1, 2}},
                                         OriginCase{"bottom_right", 0x10, {5, 4, 3, 2, 1, 0}},
                                         OriginCase{"top_left", 0x20, {0, 1, 2, 3, 4, 5}},
                                         OriginCase{"top_right", 0x30, {2, 1, 0, 5, 4, 3}}),
                       ::testing::Bool()),
    [](const auto& param_info) {
        // For example grey8_top_left_rle. As in TgaOrigin the parameter is a tuple, so the names
        // of its parts have to be joined by hand.
        return std::string(std::get<0>(param_info.param).name) + "_" +
               std::get<1>(param_info.param).name +
               (std::get<2>(param_info.param) ? "_rle" : "_raw");
    });

// Indices just below, at both ends of and just past the map are black,
// entry 0, entry 1, black: the map's first entry stands for the header's
// first-entry index, whatever the entry size.
struct MapCase {
    const char* name;
    std::uint8_t depth;
    std::uint8_t map_bits;
    std::uint16_t map_first;
};

class TgaColourMap : public ::testing::TestWithParam<MapCase> {};

// Stores four pixels whose indices are one below the first entry, the two entries themselves and
// one above the last. Only the middle two may show a colour. A decoder that ignores the
// first-entry index, or limits a stray index to the nearest entry, gives another picture.
TEST_P(TgaColourMap, EntriesStandForIndicesFromTheFirstEntryOn) {
    const MapCase& c = GetParam();
    // The kind is built from the case so that kind_file can be used. The body is not made with
    // kind_value because it needs indices outside the map.
    const KindCase k{c.name, 1, c.depth, c.map_bits, c.map_first};
    Bytes body;
    for (int offset : {-1, 0, 1, 2}) {
        // The mask keeps the index within its stored width. With a first entry of 65534 the four
        // indices are 65533, 65534, 65535 and 0, so the one past the end wraps round and falls
        // below the map instead of above it.
        const int index = (c.map_first + offset) & (c.depth == 8 ? 0xFF : 0xFFFF);
        body = join(body, c.depth == 8 ? Bytes{static_cast<std::uint8_t>(index)}
                                       : Bytes{static_cast<std::uint8_t>(index),
                                               static_cast<std::uint8_t>(index >> 8)});
    }
    const Decoded d = run_decoder(
        tga_decoder(), kind_file(k, false, 0x20, 4, 1, {map_colour(0), map_colour(1)}, body),
        k_sentinel);
    expect_picture(d, {0, map_colour(0), map_colour(1), 0});
    // Two pixels lie outside the map but only one line is expected: the warning is given once for
    // the picture, not once for each pixel.
    EXPECT_EQ(
        d.warnings.lines(),
        std::vector<std::string>{"colour indices outside the colour map; those pixels are black"});
}

// Each entry size appears, with both index widths. First entries of 1 make the index below the map
// 0, and the first entry of 253 puts the four indices at 252 to 255, the top of the 8-bit range.
INSTANTIATE_TEST_SUITE_P(Cases, TgaColourMap,
                         ::testing::Values(MapCase{"index8_map15_first_1", 8, 15, 1},
                                           MapCase{"index8_map16_first_1", 8, 16, 1},
                                           MapCase{"index8_map24_first_100", 8, 24, 100},
                                           MapCase{"index8_map32_first_253", 8, 32, 253},
                                           MapCase{"index16_map16_first_1000", 16, 16, 1000},
                                           MapCase{"index16_map32_first_1", 16, 32, 1},
                                           // Index 0 lies below the map, 65535 + 1 wraps to 0.
                                           MapCase{"index16_map24_last_entries", 16, 24, 65534}),
                         CaseName());

// Grey pictures and colour maps of at most 256 entries reach the sink as a
// colour table and one index a pixel, when the table has a black entry for
// pixels the data do not reach or the data reach every pixel; the others as
// colours.
TEST(TgaColourTable, ReachesTheSinkWithOneIndexAPixel) {
    // Builds and decodes a 3 x 2 top-left picture whose pixels alternate between values 0 and 1.
    // An empty map means grey; the last argument is the number of bytes taken off the end of the
    // pixel data.
    const auto decoded = [](std::uint8_t type, std::uint8_t depth, std::vector<Rgb> map,
                            std::size_t cut = 0) {
        const KindCase k{"", type, depth, static_cast<std::uint8_t>(map.empty() ? 0 : 24), 0};
        Bytes body = kind_values(k, {0, 1, 0, 1, 0, 1});
        body.resize(body.size() - cut);
        return run_decoder(tga_decoder(), kind_file(k, false, 0x20, 3, 2, map, body));
    };
    const Decoded grey = decoded(3, 8, {});
    // The flag tells in which form the picture arrived. pixels() is compared with colours in
    // either form, so the flag has to be checked separately or a change of form would go
    // unnoticed.
    EXPECT_TRUE(grey.indexed);
    EXPECT_EQ(
        grey.pixels(),
        (std::vector<Rgb>{kind_colour({"", 3, 8, 0, 0}, 0), kind_colour({"", 3, 8, 0, 0}, 1),
                          kind_colour({"", 3, 8, 0, 0}, 0), kind_colour({"", 3, 8, 0, 0}, 1),
                          kind_colour({"", 3, 8, 0, 0}, 0), kind_colour({"", 3, 8, 0, 0}, 1)}));
    const Decoded mapped = decoded(1, 8, {map_colour(0), map_colour(1)});
    EXPECT_TRUE(mapped.indexed);
    EXPECT_EQ(mapped.pixels(), (std::vector<Rgb>{map_colour(0), map_colour(1), map_colour(0),
                                                 map_colour(1), map_colour(0), map_colour(1)}));
    // Indices of 16 bits also arrive in the indexed form here, since the map has just two entries.
    // What decides is the number of entries and not the width of the stored index.
    const Decoded wide = decoded(1, 16, {map_colour(0), map_colour(1)});
    EXPECT_TRUE(wide.indexed);
    EXPECT_EQ(wide.pixels(), mapped.pixels());
    // A map of 256 entries none of which is black: indices when the data
    // reach every pixel, else colours, so that the rest can show black.
    std::vector<Rgb> full;
    // All 256 entries are the same colour other than black, so the table is full and has no entry
    // that could stand for a missing pixel.
    for (int i = 0; i < 256; ++i) full.push_back(rgb(8, 8, 8));
    const Decoded no_black = decoded(1, 8, full);
    EXPECT_TRUE(no_black.indexed);
    EXPECT_EQ(no_black.pixels(), std::vector<Rgb>(6, rgb(8, 8, 8)));
    // The same picture less its last index. Five pixels keep the map's colour and the sixth has to
    // be black, which no entry of this table can show, so the picture must arrive as colours.
    const Decoded cut = decoded(1, 8, full, 1);
    EXPECT_FALSE(cut.indexed);
    EXPECT_EQ(cut.pixels(), (std::vector<Rgb>{rgb(8, 8, 8), rgb(8, 8, 8), rgb(8, 8, 8),
                                              rgb(8, 8, 8), rgb(8, 8, 8), 0}));
}

// Types 1, 3, 9 and 11 mend short data and overlong packets as 2 and 10 do.
struct KindDamageCase {
    const char* name;
    KindCase kind;
    bool run_length;
    std::uint8_t descriptor;
    // Used only by the uncompressed cases. The run-length cases share one fixed stream built in
    // the test, and their tables leave this empty.
    std::vector<int> stored;     // pixels 0-5 as stored (uncompressed), or ignored
    int cut;                     // bytes cut off the end of the pixel data
    std::vector<int> top_first;  // pixel shown at each place of the 3 x 2 picture, -1 black
};

class TgaKindDamage : public ::testing::TestWithParam<KindDamageCase> {};

// Decodes damaged data of one kind and checks the picture and the warnings together, since a
// picture with black gaps and no message would look like a sound one to the user.
TEST_P(TgaKindDamage, WritesWhatTheDataHoldAndPlacesIt) {
    const KindDamageCase& c = GetParam();
    const KindCase& k = c.kind;
    // Run-length: a raw packet of 4 and a run of 128, longer than the 2 pixels left.
    Bytes body = c.run_length ? join(kind_raw(k, {0, 1, 2, 3}), kind_run(k, 128, 4))
                              : kind_values(k, c.stored);
    // Must not cut more than the body holds, as the subtraction is unsigned and would wrap to a
    // huge size.
    body.resize(body.size() - static_cast<std::size_t>(c.cut));
    const Decoded d =
        run_decoder(tga_decoder(),
                    kind_file(k, c.run_length, c.descriptor, 3, 2,
                              k.type == 1 ? six_map_colours() : std::vector<Rgb>{}, body),
                    k_sentinel);
    std::vector<Rgb> expected;
    for (int i : c.top_first) expected.push_back(i < 0 ? 0 : kind_colour(k, i));
    expect_picture(d, expected);
    // Data that end before the last pixel say so in one line; an overlong
    // last packet is no damage.
    const bool ends_early = std::count(c.top_first.begin(), c.top_first.end(), -1) > 0;
    // Has to be an ASSERT: the next step reads the first line, which does not exist if the count
    // is wrong.
    ASSERT_EQ(d.warnings.lines().size(), ends_early ? 1u : 0u);
    if (ends_early) {
        // Compares only the fixed part of the message, so that one check serves all the cases
        // whatever the rest of the line says.
        EXPECT_NE(d.warnings.lines()[0].find("pixel data end after"), std::string::npos);
    }
}

// Six 16-bit indices less one byte are 11 bytes, so five pixels are whole and the sixth is black.
// In the run-length stream the run starts at pixel 4 and is cut at pixel 5, so both show value 4:
// 3 4 4 above 0 1 2 from the bottom left. Cutting one byte from the run's two-byte value loses
// both of those pixels.
INSTANTIATE_TEST_SUITE_P(
    Cases, TgaKindDamage,
    ::testing::Values(
        KindDamageCase{"mapped_data_end_after_4",
                       {"", 1, 8, 24, 0},
                       false,
                       0x00,
                       {0, 1, 2, 3, 4, 5},
                       2,
                       {3, -1, -1, 0, 1, 2}},
        KindDamageCase{"mapped16_data_end_inside_a_value",
                       {"", 1, 16, 32, 7},
                       false,
                       0x20,
                       {0, 1, 2, 3, 4, 5},
                       1,
                       {0, 1, 2, 3, 4, -1}},
        KindDamageCase{"grey16_data_end_inside_a_value",
                       {"", 3, 16, 0, 0},
                       false,
                       0x30,
                       {0, 1, 2, 3, 4, 5},
                       1,
                       {2, 1, 0, -1, 4, 3}},
        KindDamageCase{"mapped_rle_last_run_too_long",
                       {"", 1, 8, 16, 0},
                       true,
                       0x00,
                       {},
                       0,
                       {3, 4, 4, 0, 1, 2}},
        KindDamageCase{"grey_rle_last_run_too_long_mirrored",
                       {"", 3, 8, 0, 0},
                       true,
                       0x10,
                       {},
                       0,
                       {4, 4, 3, 2, 1, 0}},
        KindDamageCase{
            "grey_rle_run_cut_off", {"", 3, 16, 0, 0}, true, 0x20, {}, 1, {0, 1, 2, 3, -1, -1}}),
    CaseName());

// What open makes of headers of the new types: whether the map type, entry
// size and depth fit the type, and whether the file can hold map and picture.
struct KindCheckCase {
    const char* name;
    TgaHeader header;
    // Sets how much pixel data the file claims to have, independently of the size in the header.
    // The bytes are all 0x01, as only their number matters to open.
    std::size_t body_bytes;  // bytes after header, ID and map
    std::size_t cut;         // bytes cut off the end of the whole file
    // Accepted means the file will be decoded, refused that it is a TGA which cannot be read, with
    // a reason, and not_mine that it is left alone without one.
    Verdict verdict;
    const char* reason;  // with refused
};

class TgaKindOpen : public ::testing::TestWithParam<KindCheckCase> {};

// The reason is compared in every case. The empty string in the accepted and not_mine rows thus
// also demands that no reason is given there.
TEST_P(TgaKindOpen, TakesRefusesOrLeavesTheFile) {
    const KindCheckCase& c = GetParam();
    Bytes file = make_tga(c.header, Bytes(c.body_bytes, 0x01));
    file.resize(file.size() - c.cut);
    const Decoded d = run_decoder(tga_decoder(), file);
    EXPECT_EQ(d.verdict, c.verdict);
    EXPECT_EQ(d.refusal, c.reason);
}

// A map type that does not fit the image type leaves the file alone, while a depth that does not
// fit is refused by name. Uncompressed data must reach an eighth of what the header claims: 100 x
// 100 pixels of 2 bytes are 20000 bytes, so 2500 pass and 2499 do not. For the map case, 256
// entries of 3 bytes end at byte 786 and the cut leaves 686.
INSTANTIATE_TEST_SUITE_P(
    Cases, TgaKindOpen,
    ::testing::Values(
        KindCheckCase{"mapped", header(1, 1, 2, 24, 4, 4, 8), 16, 0, Verdict::accepted, ""},
        KindCheckCase{"mapped_rle_16bit_indices", header(1, 9, 2, 32, 4, 4, 16), 3, 0,
                      Verdict::accepted, ""},
        KindCheckCase{"grey", header(0, 3, 0, 0, 4, 4, 8), 16, 0, Verdict::accepted, ""},
        KindCheckCase{"grey_rle_with_a_map_skipped", header(1, 11, 4, 24, 4, 4, 16), 3, 0,
                      Verdict::accepted, ""},
        KindCheckCase{"mapped_without_map_type", header(0, 1, 2, 24, 4, 4, 8), 16, 0,
                      Verdict::not_mine, ""},
        KindCheckCase{"mapped_map_type_2", header(2, 9, 2, 24, 4, 4, 8), 16, 0, Verdict::not_mine,
                      ""},
        KindCheckCase{"mapped_entries_of_8_bits", header(1, 1, 2, 8, 4, 4, 8), 16, 0,
                      Verdict::refused, "colour-map entries of 8 bits are not read"},
        KindCheckCase{"mapped_entries_of_0_bits", header(1, 1, 0, 0, 4, 4, 8), 16, 0,
                      Verdict::refused, "colour-map entries of 0 bits are not read"},
        KindCheckCase{"mapped_depth_24", header(1, 1, 2, 24, 4, 4, 24), 48, 0, Verdict::refused,
                      "colour-mapped pixels of 24 bits are not read"},
        KindCheckCase{"grey_depth_24", header(0, 3, 0, 0, 4, 4, 24), 48, 0, Verdict::refused,
                      "grey pixels of 24 bits are not read"},
        KindCheckCase{"grey_rle_depth_32", header(0, 11, 0, 0, 4, 4, 32), 48, 0, Verdict::refused,
                      "grey pixels of 32 bits are not read"},
        KindCheckCase{"grey_map_type_5", header(5, 3, 0, 0, 4, 4, 8), 16, 0, Verdict::not_mine, ""},
        KindCheckCase{"type_12", header(0, 12, 0, 0, 4, 4, 8), 16, 0, Verdict::not_mine, ""},
        KindCheckCase{"map_runs_past_the_end", header(1, 1, 256, 24, 4, 4, 8), 0, 100,
                      Verdict::refused, "colour map of 256 entries runs past the end of the file"},
        // A header claiming the largest picture over a few bytes: refused
        // before anything is allocated; an eighth of the data is enough.
        KindCheckCase{"grey_huge_over_10_bytes", header(0, 3, 0, 0, 32767, 32767, 8), 10, 0,
                      Verdict::refused, "pixel data cut short: 10 of 1073676289 bytes"},
        KindCheckCase{"mapped16_an_eighth_there", header(1, 1, 1, 24, 100, 100, 16), 2500, 0,
                      Verdict::accepted, ""},
        KindCheckCase{"mapped16_less_than_an_eighth", header(1, 1, 1, 24, 100, 100, 16), 2499, 0,
                      Verdict::refused, "pixel data cut short: 2499 of 20000 bytes"},
        KindCheckCase{"grey_rle_huge_over_100_bytes", header(0, 11, 0, 0, 32767, 32767, 8), 100, 0,
                      Verdict::refused,
                      "run-length data of 100 bytes cannot hold 32767 x 32767 pixels"},
        // 50 runs of 128 pixels of 2 bytes each hold 6400 pixels at most.
        KindCheckCase{"grey_rle_densest_packing", header(0, 11, 0, 0, 80, 80, 8), 100, 0,
                      Verdict::accepted, ""},
        KindCheckCase{"grey_rle_one_pixel_more", header(0, 11, 0, 0, 6401, 1, 8), 100, 0,
                      Verdict::refused,
                      "run-length data of 100 bytes cannot hold 6401 x 1 pixels"}),
    CaseName());

// Icon and cursor files begin 00 00 01 00 and 00 00 02 00 and a count, the
// first bytes of a type 1 or 2 header: such a file is never taken as a TGA,
// even when the icon decoder cannot read it.
TEST(TgaKindOpen, IconAndCursorDirectoriesAreNotTgaFiles) {
    for (const std::uint8_t type : {1, 2}) {
        // A directory of one 16 x 16 entry with 32 bits a pixel, laid out as in an icon file: 6
        // bytes of head and 16 of entry. The entry claims 0x128, or 296, bytes at offset 22.
        const std::uint8_t directory[] = {0, 0,  type, 0,    1, 0, 16, 16, 0, 0, 1,
                                          0, 32, 0,    0x28, 1, 0, 0,  22, 0, 0, 0};
        // The claimed image ends at byte 318, so 400 bytes hold it and the directory is
        // consistent. The filler is not a readable image, which must make no difference.
        Bytes file(400, 0x40);
        std::copy(std::begin(directory), std::end(directory), file.begin());
        EXPECT_EQ(run_decoder(tga_decoder(), file).result, 0) << int(type);
        // The same bytes with no entry counted are no icon file: a type 2 TGA
        // (of 0 bits a pixel, which it cannot have).
        file[4] = 0;
        // Read as a TGA, byte 16 of the directory is the depth, and it is 0. Type 1 gives no
        // reason because its map type byte is 0, which leaves the file alone before the depth
        // comes into it.
        EXPECT_EQ(run_decoder(tga_decoder(), file).refusal,
                  type == 2 ? "true-colour pixels of 0 bits are not read" : "")
            << int(type);
    }
}

// ---- The corpus -------------------------------------------------------------

enum class Expect { reference, reference_16bit, decoded, refused };

// One file of the shared corpus and what is expected of it. The paths of file and reference are
// relative to the tga folder, and reference stays empty where no picture is compared.
struct CorpusCase {
    const char* name;
    const char* file;
    const char* reference;  // a rendering of the same picture
    // With reference the pixels must be equal, with reference_16bit equal to the reference cut to
    // five bits a channel. With decoded it is enough that a picture comes out, and with refused
    // the result must be 0.
    Expect expect;
};

class TgaCorpus : public ::testing::TestWithParam<CorpusCase> {};

// Goes from the weakest demand to the strongest: refused files end the test first, then those that
// need only decode, and only the rest load a reference picture.
TEST_P(TgaCorpus, DecodesLikeTheReferenceRendering) {
    const CorpusCase& c = GetParam();
    const auto path = corpus_file(std::string("tga/") + c.file);
    // The corpus may be absent on a machine, in which case the test is skipped instead of failing.
    if (path.empty()) GTEST_SKIP() << "no corpus";
    const Decoded d = run_decoder(tga_decoder(), testing_support::read_bytes(path.string()));
    if (c.expect == Expect::refused) {
        EXPECT_EQ(d.result, 0);
        return;
    }
    ASSERT_TRUE(d.decoded);
    if (c.expect == Expect::decoded) return;
    testing_support::RgbaImage reference;
    ASSERT_TRUE(testing_support::read_png_rgba(
        corpus_file(std::string("tga/") + c.reference).string(), reference));
    // Sizes are compared first because pixels() is one flat list: two pictures of different shape
    // but equal area could otherwise be confused, and a wrong size would show only as a long list
    // of differing pixels.
    ASSERT_EQ(d.width, reference.width);
    ASSERT_EQ(d.height, reference.height);
    std::vector<Rgb> expected;
    for (int y = 0; y < reference.height; ++y) {
        for (int x = 0; x < reference.width; ++x) {
            // 16-bit files keep five bits a channel.
            expected.push_back(c.expect == Expect::reference_16bit ? reference.rgb(x, y) & 0xF8F8F8
                                                                   : reference.rgb(x, y));
        }
    }
    // Only the reference has been cut to five bits, never the decoded picture. A decoder that
    // fills the low three bits of a 16-bit file's channels therefore fails.
    EXPECT_EQ(d.pixels(), expected);
}

// Files of one group share a reference: the raw and run-length, bottom-left and top-left forms of
// a picture must all decode to the same pixels. Of the 8-bit files, ccm8 and ucm8 are compared at
// five bits a channel, so the index depth does not decide which comparison fits.
INSTANTIATE_TEST_SUITE_P(
    Files, TgaCorpus,
    ::testing::Values(CorpusCase{"truevision_utc16", "truevision/utc16.tga", "truevision/color.png",
                                 Expect::reference_16bit},
                      CorpusCase{"truevision_utc24", "truevision/utc24.tga", "truevision/color.png",
                                 Expect::reference},
                      CorpusCase{"truevision_utc32", "truevision/utc32.tga", "truevision/color.png",
                                 Expect::reference},
                      CorpusCase{"truevision_ctc24", "truevision/ctc24.tga", "truevision/color.png",
                                 Expect::reference},
                      CorpusCase{"truevision_ctc32", "truevision/ctc32.tga", "truevision/color.png",
                                 Expect::reference},
                      CorpusCase{"truevision_ctc16", "truevision/ctc16.tga", "truevision/color.png",
                                 Expect::reference_16bit},
                      CorpusCase{"truevision_cbw8", "truevision/cbw8.tga", "truevision/bw.png",
                                 Expect::reference},
                      CorpusCase{"truevision_ccm8", "truevision/ccm8.tga", "truevision/color.png",
                                 Expect::reference_16bit},
                      CorpusCase{"truevision_ubw8", "truevision/ubw8.tga", "truevision/bw.png",
                                 Expect::reference},
                      CorpusCase{"truevision_ucm8", "truevision/ucm8.tga", "truevision/color.png",
                                 Expect::reference_16bit},
                      CorpusCase{"gotga_rgb24_bottom_left_rle", "go-tga/rgb24_bottom_left_rle.tga",
                                 "go-tga/rgb24.0.png", Expect::reference},
                      CorpusCase{"gotga_rgb24_top_left", "go-tga/rgb24_top_left.tga",
                                 "go-tga/rgb24.0.png", Expect::reference},
                      CorpusCase{"gotga_rgb32_bottom_left", "go-tga/rgb32_bottom_left.tga",
                                 "go-tga/rgb32.0.png", Expect::reference},
                      CorpusCase{"gotga_rgb32_top_left_rle", "go-tga/rgb32_top_left_rle.tga",
                                 "go-tga/rgb32.0.png", Expect::reference},
                      CorpusCase{"gotga_monochrome8", "go-tga/monochrome8_bottom_left.tga",
                                 "go-tga/monochrome8.png", Expect::reference},
                      CorpusCase{"gotga_monochrome8_rle", "go-tga/monochrome8_bottom_left_rle.tga",
                                 "go-tga/monochrome8.png", Expect::reference},
                      CorpusCase{"gotga_monochrome16", "go-tga/monochrome16_top_left.tga",
                                 "go-tga/monochrome16.png", Expect::reference},
                      CorpusCase{"gotga_monochrome16_rle", "go-tga/monochrome16_top_left_rle.tga",
                                 "go-tga/monochrome16.png", Expect::reference},
                      CorpusCase{"gotga_colormap", "go-tga/rgb24_top_left_colormap.tga",
                                 "go-tga/rgb24.1.png", Expect::reference},
                      CorpusCase{"gotga_colormap_rle", "go-tga/rgb32_top_left_rle_colormap.tga",
                                 "go-tga/rgb32.1.png", Expect::reference},
                      CorpusCase{"pillow_rgb_bl_raw", "pillow/common/200x32_rgb_bl_raw.tga",
                                 "pillow/common/200x32_rgb.png", Expect::reference},
                      CorpusCase{"pillow_rgb_bl_rle", "pillow/common/200x32_rgb_bl_rle.tga",
                                 "pillow/common/200x32_rgb.png", Expect::reference},
                      CorpusCase{"pillow_rgb_tl_raw", "pillow/common/200x32_rgb_tl_raw.tga",
                                 "pillow/common/200x32_rgb.png", Expect::reference},
                      CorpusCase{"pillow_rgb_tl_rle", "pillow/common/200x32_rgb_tl_rle.tga",
                                 "pillow/common/200x32_rgb.png", Expect::reference},
                      CorpusCase{"pillow_rgba_bl_raw", "pillow/common/200x32_rgba_bl_raw.tga",
                                 "pillow/common/200x32_rgba.png", Expect::reference},
                      CorpusCase{"pillow_rgba_bl_rle", "pillow/common/200x32_rgba_bl_rle.tga",
                                 "pillow/common/200x32_rgba.png", Expect::reference},
                      CorpusCase{"pillow_rgba_tl_raw", "pillow/common/200x32_rgba_tl_raw.tga",
                                 "pillow/common/200x32_rgba.png", Expect::reference},
                      CorpusCase{"pillow_rgba_tl_rle", "pillow/common/200x32_rgba_tl_rle.tga",
                                 "pillow/common/200x32_rgba.png", Expect::reference},
                      CorpusCase{"pillow_l_bl_raw", "pillow/common/200x32_l_bl_raw.tga",
                                 "pillow/common/200x32_l.png", Expect::reference},
                      CorpusCase{"pillow_l_bl_rle", "pillow/common/200x32_l_bl_rle.tga",
                                 "pillow/common/200x32_l.png", Expect::reference},
                      CorpusCase{"pillow_l_tl_raw", "pillow/common/200x32_l_tl_raw.tga",
                                 "pillow/common/200x32_l.png", Expect::reference},
                      CorpusCase{"pillow_l_tl_rle", "pillow/common/200x32_l_tl_rle.tga",
                                 "pillow/common/200x32_l.png", Expect::reference},
                      CorpusCase{"pillow_1x1_l_bl_raw", "pillow/common/1x1_l_bl_raw.tga",
                                 "pillow/common/1x1_l.png", Expect::reference},
                      CorpusCase{"pillow_1x1_l_bl_rle", "pillow/common/1x1_l_bl_rle.tga",
                                 "pillow/common/1x1_l.png", Expect::reference},
                      CorpusCase{"pillow_1x1_l_tl_raw", "pillow/common/1x1_l_tl_raw.tga",
                                 "pillow/common/1x1_l.png", Expect::reference},
                      CorpusCase{"pillow_1x1_l_tl_rle", "pillow/common/1x1_l_tl_rle.tga",
                                 "pillow/common/1x1_l.png", Expect::reference},
                      // Grey and alpha: the grey alone, as the reference's colour channels hold it.
                      CorpusCase{"pillow_la_bl_raw", "pillow/common/200x32_la_bl_raw.tga",
                                 "pillow/common/200x32_la.png", Expect::reference},
                      CorpusCase{"pillow_la_bl_rle", "pillow/common/200x32_la_bl_rle.tga",
                                 "pillow/common/200x32_la.png", Expect::reference},
                      CorpusCase{"pillow_la_tl_raw", "pillow/common/200x32_la_tl_raw.tga",
                                 "pillow/common/200x32_la.png", Expect::reference},
                      CorpusCase{"pillow_la_tl_rle", "pillow/common/200x32_la_tl_rle.tga",
                                 "pillow/common/200x32_la.png", Expect::reference},
                      CorpusCase{"pillow_p_bl_raw", "pillow/common/200x32_p_bl_raw.tga",
                                 "pillow/common/200x32_p.png", Expect::reference},
                      CorpusCase{"pillow_p_bl_rle", "pillow/common/200x32_p_bl_rle.tga",
                                 "pillow/common/200x32_p.png", Expect::reference},
                      CorpusCase{"pillow_p_tl_raw", "pillow/common/200x32_p_tl_raw.tga",
                                 "pillow/common/200x32_p.png", Expect::reference},
                      CorpusCase{"pillow_p_tl_rle", "pillow/common/200x32_p_tl_rle.tga",
                                 "pillow/common/200x32_p.png", Expect::reference},
                      // Its map has entries of 8 bits, which no TGA has: not a TGA.
                      CorpusCase{"pillow_p_8_truncated", "pillow/p_8.tga", "", Expect::refused},
                      CorpusCase{"pillow_p_16", "pillow/p_16.tga", "pillow/p_16.png",
                                 Expect::reference_16bit},
                      CorpusCase{"pillow_la", "pillow/la.tga", "", Expect::decoded},
                      CorpusCase{"pillow_cross_scan_line", "pillow/cross_scan_line.tga",
                                 "pillow/cross_scan_line.png", Expect::reference},
                      CorpusCase{"pillow_cross_scan_line_truncated",
                                 "pillow/cross_scan_line_truncated.tga", "", Expect::decoded},
                      // The header's x and y origin play no part.
                      CorpusCase{"pillow_p_origin", "pillow/200x32_p_bl_raw_origin.tga",
                                 "pillow/common/200x32_p.png", Expect::reference}),
    CaseName());

// The three files hold the same run-length stream under different origin
// bits: right-origin files are the mirror image of the bottom-left one, the
// top-right one also upside down.
TEST(TgaCorpusOrigins, OneStreamUnderThreeOrigins) {
    const auto base = corpus_file("tga/pillow/rgb32rle.tga");
    // Only the first of the three files is looked for before skipping. Once it is there the other
    // two are expected as well, and their absence counts as a failure.
    if (base.empty()) GTEST_SKIP() << "no corpus";
    const Decoded b = run_decoder(tga_decoder(), testing_support::read_bytes(base.string()));
    ASSERT_TRUE(b.decoded);
    ASSERT_EQ(b.width, 199);
    ASSERT_EQ(b.height, 199);
    const Decoded right = run_decoder(
        tga_decoder(),
        testing_support::read_bytes(corpus_file("tga/pillow/rgb32rle_bottom_right.tga").string()));
    const Decoded top_right = run_decoder(
        tga_decoder(),
        testing_support::read_bytes(corpus_file("tga/pillow/rgb32rle_top_right.tga").string()));
    // Both are needed for the comparisons at the end, so the test stops if either did not decode.
    ASSERT_TRUE(right.decoded && top_right.decoded);
    // Built from the bottom-left picture alone: mirrored takes each row from right to left, turned
    // also takes the rows from the bottom up, which together is a half turn.
    std::vector<Rgb> mirrored;
    std::vector<Rgb> turned;
    for (int y = 0; y < b.height; ++y) {
        for (int x = 0; x < b.width; ++x) {
            mirrored.push_back(b.at(b.width - 1 - x, y));
            turned.push_back(b.at(b.width - 1 - x, b.height - 1 - y));
        }
    }
    // Guards the test itself. If the picture were symmetric from left to right, the next check
    // would pass even for a decoder that ignores the right-origin bit.
    EXPECT_NE(mirrored, b.pixels());
    EXPECT_EQ(right.pixels(), mirrored);
    EXPECT_EQ(top_right.pixels(), turned);
}

// Neither file has a reference picture here, so only their sizes are checked, along with the fact
// that they decode. As above, the first file stands for the whole corpus when deciding whether to
// skip.
TEST(TgaCorpusOrigins, SmallFilesOfTheirOwnKind) {
    const auto id_field = corpus_file("tga/pillow/tga_id_field.tga");
    if (id_field.empty()) GTEST_SKIP() << "no corpus";
    const Decoded with_id =
        run_decoder(tga_decoder(), testing_support::read_bytes(id_field.string()));
    ASSERT_TRUE(with_id.decoded);
    EXPECT_EQ(with_id.width, 100);
    EXPECT_EQ(with_id.height, 100);
    const Decoded two = run_decoder(
        tga_decoder(), testing_support::read_bytes(corpus_file("tga/pillow/rgba16.tga").string()));
    ASSERT_TRUE(two.decoded);
    EXPECT_EQ(two.width, 2);
    EXPECT_EQ(two.height, 1);
}

}  // namespace
}  // namespace decoder_tests
