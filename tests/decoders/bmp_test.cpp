// SPDX-License-Identifier: GPL-3.0-or-later
// The bitmap-file loader: every header kind, depth and compression it reads,
// the refusals, and the bitmap suite of the shared corpus.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/memory.hpp"
#include "tests/decoders/file_loaders.hpp"
#include "tests/support/bmp_builder.hpp"
#include "tests/support/png_reference.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_helpers.hpp"

namespace {

using base::ErrorKind;
using testing_support::Bytes;
using testing_support::DibLayout;
using testing_support::make_bmp;
using testing_support::pack_rows;
using Rgb = std::uint32_t;

using testing_support::CaseName;

// Colours keep red in the low byte, green in the middle and blue above, so 0x0000FF is red and
// yellow, red plus green, is 0x00FFFF. The masks and raw 32-bit values in the cases are in file
// order instead, where a mask of 0xFF0000 can pick out red; the two notations must not be mixed.
constexpr Rgb k_black = 0x000000, k_white = 0xFFFFFF, k_red = 0x0000FF, k_green = 0x00FF00,
              k_blue = 0xFF0000, k_grey = 0x808080, k_yellow = 0x00FFFF;

// Puts the bytes into a platform block, the form decode_file takes, so the tests go through the
// same ownership of file data as a loaded file.
platform::FileData file_data(const Bytes& bytes) {
    platform::FileData data;
    data.block = platform::allocate_block(bytes.size(), false);
    // With empty input nothing is copied and the block's pointer is not touched; only the size of
    // 0 goes on.
    if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), data.block.data());
    data.size = bytes.size();
    return data;
}

// Passes no warnings object, so a picture that decodes with a remark passes here as well;
// BitmapShort calls decode_file itself in order to see the warnings.
base::Result<base::Bitmap> decode(const Bytes& bytes) {
    return decoders::bmp::decode_file(file_data(bytes));
}

// Lists the pixels row by row from y = 0, the top row, whatever the order of rows in memory. Pixel
// (x, y) is element y * width + x, which BitmapCorpusBad relies on when it indexes the list.
std::vector<Rgb> pixels_of(const base::Bitmap& b) {
    std::vector<Rgb> out;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) out.push_back(b.pixel(x, y));
    return out;
}

// A palette picture of the given bits.
DibLayout palette_layout(int width, int height, int bits, const std::vector<Rgb>& palette,
                         const std::vector<std::uint32_t>& indices, bool top_down = false) {
    DibLayout s;
    s.width = width;
    // A negative height is how the format marks rows stored top row first. The same flag goes to
    // pack_rows, so header and row order agree and a case lists its indices from the top row in
    // either form.
    s.height = top_down ? -height : height;
    s.bits = static_cast<std::uint16_t>(bits);
    s.palette = palette;
    // The table length is stated rather than left at 0, which the format reads as the full 2^bits
    // entries. Two colours at 8 bits thus make a table of two entries, and index 2 lies beyond it.
    s.colours_used = static_cast<std::uint32_t>(palette.size());
    s.pixels = pack_rows(width, height, bits, indices, top_down);
    return s;
}

// A direct-colour picture: raw pixel values (16, 32 bits) or colours (24 bits).
DibLayout direct_layout(int width, int height, int bits, const std::vector<std::uint32_t>& values,
                        std::uint32_t compression = 0, std::vector<std::uint32_t> masks = {}) {
    // No palette is set here. For 24 bits the values are colours with red in the low byte, for 16
    // and 32 bits they are the pixel words as stored: 0x00FF0000 in a plain 32-bit file is red and
    // decodes to 0x0000FF.
    DibLayout s;
    s.width = width;
    s.height = height;
    s.bits = static_cast<std::uint16_t>(bits);
    s.compression = compression;
    // Masks are given in the order red, green, blue and, where there is a fourth, alpha.
    // Compression 3 or 6 makes the decoder use them; with compression 0 a larger header can still
    // carry them without effect.
    s.masks = std::move(masks);
    s.pixels = pack_rows(width, height, bits, values);
    return s;
}

// Changes only the header size and leaves it to make_bmp to lay out the header of that size. The
// sizes used are 12, 16 and 64 for the OS/2 kinds and 52, 56, 108 and 124 for the longer Windows
// kinds.
DibLayout with_header(DibLayout s, std::uint32_t header_size) {
    s.header_size = header_size;
    return s;
}

// Takes the coded bytes as they are, so a case can hold runs that are clipped, cut short or out of
// the picture. The height stays positive because RLE rows are stored bottom row first; the
// rle_top_down case turns it negative through set_size.
DibLayout rle_layout(int width, int height, int bits, const std::vector<Rgb>& palette, Bytes data) {
    DibLayout s;
    s.width = width;
    s.height = height;
    s.bits = static_cast<std::uint16_t>(bits);
    // Compression 1 is RLE8 and 2 is RLE4, so the bit count passed in also picks the coding; 8
    // gives RLE8 and other counts give RLE4.
    s.compression = bits == 8 ? 1 : 2;
    s.palette = palette;
    s.colours_used = static_cast<std::uint32_t>(palette.size());
    s.pixels = std::move(data);
    return s;
}

// The size counts from the start of the file, so cases write it as headers, table and pixel bytes:
// 54 + 16 + 8 keeps the two headers, four palette entries and 8 bytes of pixels. It must not
// exceed the file's length, as resize would then add zeros instead of cutting.
Bytes cut(Bytes b, std::size_t size) {
    b.resize(size);
    return b;
}

// --- Pictures that decode ---------------------------------------------------

struct DecodeCase {
    const char* name;
    Bytes file;
    int width;
    int height;
    // The depth the bitmap reports, which in these cases is the bit count of the file, also for 1,
    // 2 and 4 bits.
    int depth;
    std::vector<Rgb> pixels;  // row 0 (the top row) first
    // GoogleTest finds this friend through the argument's type and prints the name when a case
    // fails; without it the output would be a dump of the struct's raw bytes.
    friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

// The plain tests named BitmapDecode further down do not clash with this fixture, because the
// parameterised suite is registered under its prefix, as Variants/BitmapDecode.
class BitmapDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(BitmapDecode, GivesSizeDepthAndColours) {
    const DecodeCase& c = GetParam();
    auto result = decode(c.file);
    // Has to be fatal: value() is read next and there is a picture only when decoding succeeded.
    ASSERT_TRUE(result.ok()) << result.error().message;
    const base::Bitmap& b = result.value();
    EXPECT_EQ(b.width(), c.width);
    EXPECT_EQ(b.height(), c.height);
    EXPECT_EQ(b.depth(), c.depth);
    EXPECT_EQ(pixels_of(b), c.pixels);
}

// Index 0 is red, 1 green, 2 blue and 3 white. Red at entry 0 tells pixels left at index 0 from
// black, the colour of an index beyond the table.
const std::vector<Rgb> k_four = {k_red, k_green, k_blue, k_white};
// Entry 0 is a grey that the RLE cases do not paint with, so grey in an expected picture marks a
// pixel that the data skipped or never reached.
const std::vector<Rgb> k_grey_first = {k_grey, k_red, k_green, k_blue, k_white, k_yellow};

// Narrow channels are widened by repeating their bits: 0x4210 holds 10000 in each 5-bit channel,
// which becomes 10000100, so 0x848484. In 565, 0x0400 is green 100000, which becomes 10000010, so
// 0x008200. Channels wider than 8 bits keep their top 8: 0x200 of 10 bits gives 0x80 and 0x0FF
// gives 0x3F. In the cut 24-bit case rows take 8 bytes, bottom row first, so 8 + 3 bytes leave the
// bottom row and one red pixel of the top row.
INSTANTIATE_TEST_SUITE_P(
    Variants, BitmapDecode,
    ::testing::Values(
        DecodeCase{"bits1",
                   make_bmp(palette_layout(3, 2, 1, {k_black, k_white}, {1, 0, 1, 0, 1, 1})),
                   3,
                   2,
                   1,
                   {k_white, k_black, k_white, k_black, k_white, k_white}},
        DecodeCase{"bits2_across_a_byte",
                   make_bmp(palette_layout(5, 1, 2, k_four, {3, 2, 1, 0, 3})),
                   5,
                   1,
                   2,
                   {k_white, k_blue, k_green, k_red, k_white}},
        DecodeCase{"bits4_odd_width",
                   make_bmp(palette_layout(3, 2, 4, k_four, {0, 1, 2, 3, 2, 1})),
                   3,
                   2,
                   4,
                   {k_red, k_green, k_blue, k_white, k_blue, k_green}},
        DecodeCase{"bits8_top_down",
                   make_bmp(palette_layout(2, 2, 8, k_four, {0, 1, 2, 3}, true)),
                   2,
                   2,
                   8,
                   {k_red, k_green, k_blue, k_white}},
        DecodeCase{"short_palette_index_beyond_it_is_black",
                   make_bmp(palette_layout(4, 1, 8, {k_red, k_green}, {0, 1, 2, 255})),
                   4,
                   1,
                   8,
                   {k_red, k_green, k_black, k_black}},
        DecodeCase{"palette_longer_than_the_bits_allow",
                   make_bmp(palette_layout(2, 1, 1, {k_red, k_green, k_blue}, {1, 0})),
                   2,
                   1,
                   1,
                   {k_green, k_red}},
        DecodeCase{
            "bits24_padded_rows",
            make_bmp(direct_layout(3, 2, 24, {k_red, k_green, k_blue, k_white, k_black, k_grey})),
            3,
            2,
            24,
            {k_red, k_green, k_blue, k_white, k_black, k_grey}},
        DecodeCase{"bits32_fourth_byte_plays_no_part",
                   make_bmp(direct_layout(2, 1, 32, {0xAAFF0000u, 0x000000FFu})),
                   2,
                   1,
                   32,
                   {k_red, k_blue}},
        DecodeCase{"bits16_555_scaled_by_bit_replication",
                   make_bmp(direct_layout(4, 1, 16, {0x7FFF, 0x0000, 0x4210, 0x0421})),
                   4,
                   1,
                   16,
                   {k_white, k_black, 0x848484, 0x080808}},
        DecodeCase{"bitfields16_565",
                   make_bmp(direct_layout(3, 1, 16, {0xFFFF, 0x07E0, 0x0400}, 3,
                                          {0xF800, 0x07E0, 0x001F})),
                   3,
                   1,
                   16,
                   {k_white, k_green, 0x008200}},
        DecodeCase{
            "bitfields32_xbgr",
            make_bmp(direct_layout(1, 1, 32, {0x00123456}, 3, {0x0000FF, 0x00FF00, 0xFF0000})),
            1,
            1,
            32,
            {0x123456}},
        DecodeCase{"bitfields32_wide_channels_keep_their_top_bits",
                   make_bmp(direct_layout(1, 1, 32, {(0x3FFu << 20) | (0x200u << 10) | 0x0FFu}, 3,
                                          {0x3FF00000, 0x000FFC00, 0x000003FF})),
                   1,
                   1,
                   32,
                   {0x3F80FF}},
        DecodeCase{"alpha_bitfields_after_an_info_header",
                   make_bmp(direct_layout(1, 1, 32, {0x80102030}, 6,
                                          {0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000})),
                   1,
                   1,
                   32,
                   {0x302010}},
        DecodeCase{"v2_header_holds_the_masks",
                   make_bmp(with_header(
                       direct_layout(2, 1, 16, {0xF800, 0x001F}, 3, {0xF800, 0x07E0, 0x001F}), 52)),
                   2,
                   1,
                   16,
                   {k_red, k_blue}},
        DecodeCase{"v3_header_alpha_mask_plays_no_part",
                   make_bmp(with_header(direct_layout(1, 1, 32, {0x00FF0000}, 3,
                                                      {0xFF0000, 0xFF00, 0xFF, 0xFF0000}),
                                        56)),
                   1,
                   1,
                   32,
                   {k_red}},
        DecodeCase{"v4_header_bits8",
                   make_bmp(with_header(palette_layout(2, 1, 8, k_four, {3, 0}), 108)),
                   2,
                   1,
                   8,
                   {k_white, k_red}},
        DecodeCase{"v5_header_bits8",
                   make_bmp(with_header(palette_layout(2, 1, 8, k_four, {2, 1}), 124)),
                   2,
                   1,
                   8,
                   {k_blue, k_green}},
        DecodeCase{
            "v5_header_masks_unused_without_bitfields",
            make_bmp(with_header(direct_layout(1, 1, 32, {0x00FF0000}, 0, {0xFF, 0xFF00, 0xFF0000}),
                                 124)),
            1,
            1,
            32,
            {k_red}},
        DecodeCase{"os2_core_header_short_palette",
                   make_bmp(with_header(palette_layout(3, 1, 8, {k_red, k_green}, {1, 0, 1}), 12)),
                   3,
                   1,
                   8,
                   {k_green, k_red, k_green}},
        DecodeCase{"os2_v2_16_byte_header",
                   make_bmp(with_header(palette_layout(2, 1, 4, k_four, {1, 3}), 16)),
                   2,
                   1,
                   4,
                   {k_green, k_white}},
        DecodeCase{"os2_v2_64_byte_header",
                   make_bmp(with_header(palette_layout(2, 1, 8, k_four, {3, 2}), 64)),
                   2,
                   1,
                   8,
                   {k_white, k_blue}},
        DecodeCase{"pixel_data_after_a_gap",
                   make_bmp(direct_layout(1, 1, 24, {k_green}), 54 + 10),
                   1,
                   1,
                   24,
                   {k_green}},
        // Bottom row: absolute run of three (padded), run of one, end of line.
        // Middle row skipped by a delta to (1, top row); run of two; end of bitmap.
        DecodeCase{"rle8_absolute_run_delta_end_of_line",
                   make_bmp(rle_layout(4, 3, 8, k_grey_first,
                                       {0, 3, 1, 2, 3, 0, 1, 4, 0, 0, 0, 2, 1, 1, 2, 5, 0, 1})),
                   4,
                   3,
                   8,
                   {k_grey, k_yellow, k_yellow, k_grey, k_grey, k_grey, k_grey, k_grey, k_red,
                    k_green, k_blue, k_white}},
        DecodeCase{"rle8_run_past_the_right_edge_is_clipped",
                   make_bmp(rle_layout(2, 2, 8, k_grey_first, {5, 1, 0, 0, 2, 2, 0, 1})),
                   2,
                   2,
                   8,
                   {k_green, k_green, k_red, k_red}},
        DecodeCase{"rle8_data_end_before_end_of_bitmap",
                   make_bmp(rle_layout(2, 2, 8, k_grey_first, {2, 3})),
                   2,
                   2,
                   8,
                   {k_grey, k_grey, k_blue, k_blue}},
        // Run of three alternating 1, 2; absolute run of five nibbles padded to 4 bytes.
        DecodeCase{
            "rle4_run_and_padded_absolute_run",
            make_bmp(rle_layout(8, 1, 4, k_grey_first, {3, 0x12, 0, 5, 0x34, 0x54, 0x30, 0, 0, 1})),
            8,
            1,
            4,
            {k_red, k_green, k_red, k_blue, k_white, k_yellow, k_white, k_blue}},
        DecodeCase{
            "last_row_cut_short_shows_what_is_there",
            cut(make_bmp(direct_layout(2, 2, 24, {k_red, k_green, k_blue, k_white})), 54 + 8 + 3),
            2,
            2,
            24,
            {k_red, k_black, k_blue, k_white}},
        DecodeCase{"missing_top_rows_keep_index_0",
                   cut(make_bmp(palette_layout(4, 4, 8, k_four, std::vector<std::uint32_t>(16, 2))),
                       54 + 16 + 8),
                   4,
                   4,
                   8,
                   {k_red, k_red, k_red, k_red, k_red, k_red, k_red, k_red, k_blue, k_blue, k_blue,
                    k_blue, k_blue, k_blue, k_blue, k_blue}}),
    CaseName());

// Uncompressed 8, 24 and 32-bit rows are used where they lie in the file
// copy; a file whose rows are not all there is copied into a new bitmap.
TEST(BitmapDecode, UsesCompleteRowsWhereTheyLie) {
    // Three pixels of 3 bytes are 9, padded to 12. The rows are stored bottom first, so the next
    // row down lies 12 bytes earlier in the file, hence the minus sign.
    EXPECT_EQ(decode(make_bmp(direct_layout(3, 2, 24, std::vector<std::uint32_t>(6, k_red))))
                  .value()
                  .row_step(),
              -12);
    // Five one-byte indices are padded to 8. The file is top-down, so going down a row goes
    // forward in memory and the step is positive.
    EXPECT_EQ(
        decode(make_bmp(palette_layout(5, 2, 8, k_four, std::vector<std::uint32_t>(10, 1), true)))
            .value()
            .row_step(),
        8);
    // Two pixels of 4 bytes fill 8 bytes without padding, again stepping backwards through a
    // bottom-up file.
    EXPECT_EQ(decode(make_bmp(direct_layout(2, 3, 32, std::vector<std::uint32_t>(6, 0))))
                  .value()
                  .row_step(),
              -8);
    // Keeps the whole bottom row of 12 bytes and 5 bytes of the top row, so the rows cannot all be
    // used in place.
    const Bytes cut_short =
        cut(make_bmp(direct_layout(3, 2, 24, std::vector<std::uint32_t>(6, k_red))), 54 + 12 + 5);
    // The same picture in full gives -12 above, so the sign alone shows that the rows were copied
    // into a new bitmap.
    EXPECT_EQ(decode(cut_short).value().row_step(),
              12);  // the default stride of a fresh top-down bitmap
}

// --- Files that are refused ------------------------------------------------

struct RefusalCase {
    const char* name;
    Bytes file;
    // Kinds are told apart exactly: truncated for data that stop too early, malformed for
    // contradictory or invalid fields, unsupported for codings that are recognised but not read,
    // and too_large for sizes over the limit.
    ErrorKind kind;
    // A part of the message that must occur in it, so wording around it may change; where numbers
    // are included, they check that the message reports the values from the file.
    const char* message_part;
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

// The case files are built when the tests are registered, before SetUp runs, so the limit of 64
// MiB bears on the copy made by file_data and on what the decoder asks for, not on building the
// cases.
class BitmapRefusal : public ::testing::TestWithParam<RefusalCase> {
  protected:
    // A huge allocation attempt shows as out_of_memory instead of a slow test.
    void SetUp() override { platform::set_block_limit(std::size_t{64} << 20); }
    // The limit belongs to the platform layer and not to this object, so it would otherwise carry
    // over into the tests that run after this one.
    void TearDown() override { platform::set_block_limit(0); }
};

// A wrong kind does not end the test, so one run shows both a wrong kind and a wrong message, each
// with the full text.
TEST_P(BitmapRefusal, RefusesWithKindAndReason) {
    const RefusalCase& c = GetParam();
    auto result = decode(c.file);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, c.kind) << result.error().message;
    EXPECT_NE(result.error().message.find(c.message_part), std::string::npos)
        << result.error().message;
}

// This setter and the three after it change one header field in a copy and leave the pixel data
// alone. That is how a case gets a header that contradicts its data, and why k_one_pixel can be
// shared between cases.
DibLayout set_bits(DibLayout s, int bits) {
    s.bits = static_cast<std::uint16_t>(bits);
    return s;
}
// What a number means depends on the header: 3 stands for bit masks and 4 for JPEG after a 40-byte
// header, but for Huffman and RLE24 after the 64-byte OS/2 header. Cases therefore combine this
// with with_header.
DibLayout set_compression(DibLayout s, std::uint32_t compression) {
    s.compression = compression;
    return s;
}
// The pixels stay those of the old size. A 10 x 3 picture of 24 bits has 96 bytes of rows;
// declared as 30000 x 30000 it would need 2,700,000,000, far over the fixture's block limit, so
// the expected truncated error also shows that the check comes before the allocation.
DibLayout set_size(DibLayout s, int width, int height) {
    s.width = width;
    s.height = height;
    return s;
}
// States a table length that differs from the entries written, such as 100000 with four entries in
// the file.
DibLayout set_colours_used(DibLayout s, std::uint32_t n) {
    s.colours_used = n;
    return s;
}

// Indices past a short colour table are black and said in one warning,
// whether the rows are streamed (8 bits, all there) or read from a copy.
TEST(BitmapColourTable, IndicesPastItAreSaid) {
    // Both depths must give the same picture and the same warning text, although their rows take
    // different ways through the decoder.
    for (const int bits : {8, 4}) {
        SCOPED_TRACE(bits);
        // Index 1 is green, the last entry of the table; index 3 lies past its two entries and
        // must come out as 0, black.
        const Bytes file = make_bmp(palette_layout(2, 1, bits, {k_red, k_green}, {1, 3}));
        // The file, the source and the decoder are declared in this order, so the bytes outlive
        // the objects that read them.
        decoders::MemorySource source(file);
        // Uses the decoder object directly rather than decode(), since the rows are to go through
        // a sink. open has to succeed before decode, and the sink's picture is read only after
        // decode has returned.
        auto decoder = decoders::bmp::make_decoder();
        ASSERT_TRUE(decoder->open(source).ok());
        decoders::BitmapSink sink;
        base::Warnings warnings;
        ASSERT_TRUE(decoder->decode(sink, warnings).ok());
        EXPECT_EQ(pixels_of(sink.picture()), (std::vector<Rgb>{k_green, 0}));
        // The whole list is compared, so a repeated or additional warning fails the test too.
        EXPECT_EQ(warnings.lines(),
                  std::vector<std::string>{
                      "colour indices past the colour table of 2 entries; those pixels are black"});
    }
}

// A valid file of 54 header bytes and one row of 4 (3 for the pixel, 1 of padding). The refusal
// cases start from it and spoil a field or two, so that the refusal can be put down to that
// change.
const DibLayout k_one_pixel = direct_layout(1, 1, 24, {k_red});

// Mask 0xF00F has two separate runs of bits, and 0x1F0000 lies above the 16 bits of the pixel.
// With the 12-byte header a table entry takes 3 bytes, so 256 entries need 768 where 30 are left.
// In rle8_run_above_the_top_row the first run fills the only row, the end of line moves above it
// and the next run has nowhere to go. The RLE4 delta moves up 200 rows; the run after it is what
// makes the file malformed.
INSTANTIATE_TEST_SUITE_P(
    Cases, BitmapRefusal,
    ::testing::Values(
        RefusalCase{"not_bm", Bytes{'X', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0},
                    ErrorKind::malformed, "no \"BM\" signature"},
        RefusalCase{"file_header_cut_short", Bytes{'B', 'M', 1, 2, 3}, ErrorKind::truncated,
                    "file header cut short"},
        RefusalCase{"info_header_cut_short", cut(make_bmp(k_one_pixel), 30), ErrorKind::truncated,
                    "header cut short"},
        RefusalCase{"header_size_66", make_bmp(with_header(k_one_pixel, 66)), ErrorKind::malformed,
                    "header size 66 is not a known kind"},
        RefusalCase{"bit_count_3", make_bmp(set_bits(k_one_pixel, 3)), ErrorKind::malformed,
                    "bit count 3 is not valid"},
        RefusalCase{"bit_count_0", make_bmp(set_bits(k_one_pixel, 0)), ErrorKind::malformed,
                    "bit count 0"},
        RefusalCase{"compression_7", make_bmp(set_compression(k_one_pixel, 7)),
                    ErrorKind::malformed, "compression 7 is not known"},
        RefusalCase{"embedded_jpeg", make_bmp(set_bits(set_compression(k_one_pixel, 4), 0)),
                    ErrorKind::unsupported, "JPEG"},
        RefusalCase{"embedded_png", make_bmp(set_bits(set_compression(k_one_pixel, 5), 0)),
                    ErrorKind::unsupported, "PNG"},
        RefusalCase{"os2_huffman",
                    make_bmp(with_header(set_bits(set_compression(k_one_pixel, 3), 1), 64)),
                    ErrorKind::unsupported, "Huffman"},
        RefusalCase{"os2_rle24", make_bmp(with_header(set_compression(k_one_pixel, 4), 64)),
                    ErrorKind::unsupported, "RLE24"},
        RefusalCase{"rle8_with_4_bits", make_bmp(set_bits(set_compression(k_one_pixel, 1), 4)),
                    ErrorKind::malformed, "does not go with 4 bits"},
        RefusalCase{"bitfields_with_24_bits",
                    make_bmp(direct_layout(1, 1, 24, {0}, 3, {0xFF0000, 0xFF00, 0xFF})),
                    ErrorKind::malformed, "does not go with 24 bits"},
        RefusalCase{"mask_not_one_run",
                    make_bmp(direct_layout(1, 1, 16, {0}, 3, {0xF00F, 0x0F00, 0x00F0})),
                    ErrorKind::malformed, "mask 0xF00F"},
        RefusalCase{"mask_wider_than_the_pixel",
                    make_bmp(direct_layout(1, 1, 16, {0}, 3, {0x1F0000, 0x07E0, 0x001F})),
                    ErrorKind::malformed, "mask 0x1F0000"},
        RefusalCase{"width_0", make_bmp(set_size(k_one_pixel, 0, 1)), ErrorKind::malformed,
                    "width 0 is not positive"},
        RefusalCase{"width_negative", make_bmp(set_size(k_one_pixel, -127, 1)),
                    ErrorKind::malformed, "width -127 is not positive"},
        RefusalCase{"height_0", make_bmp(set_size(k_one_pixel, 1, 0)), ErrorKind::malformed,
                    "height is 0"},
        RefusalCase{"width_32768", make_bmp(set_size(k_one_pixel, 32768, 1)), ErrorKind::too_large,
                    "picture size 32768 x 1 is outside 1 to 32767"},
        RefusalCase{"top_down_height_32768", make_bmp(set_size(k_one_pixel, 1, -32768)),
                    ErrorKind::too_large, "size 1 x 32768"},
        RefusalCase{"os2_core_width_40000",
                    make_bmp(with_header(set_size(k_one_pixel, 40000, 1), 12)),
                    ErrorKind::too_large, "size 40000 x 1"},
        // 100 bytes cannot hold the pixels of 30000 x 30000: refused before a block is asked for.
        RefusalCase{
            "declared_30000_square_in_100_bytes",
            make_bmp(set_size(direct_layout(10, 3, 24, std::vector<std::uint32_t>(30, k_red)),
                              30000, 30000)),
            ErrorKind::truncated, "pixel data cut short"},
        RefusalCase{
            "pixel_data_mostly_missing",
            cut(make_bmp(palette_layout(64, 64, 8, k_four, std::vector<std::uint32_t>(64 * 64, 1))),
                54 + 16 + 100),
            ErrorKind::truncated, "pixel data cut short: 100 of 4096 bytes"},
        RefusalCase{"no_pixel_data", cut(make_bmp(k_one_pixel), 54), ErrorKind::truncated,
                    "pixel data missing"},
        RefusalCase{"pixel_offset_inside_the_headers", make_bmp(k_one_pixel, 20),
                    ErrorKind::malformed, "pixel data offset 20 lies inside the headers"},
        RefusalCase{"colour_table_larger_than_the_file",
                    make_bmp(set_colours_used(palette_layout(1, 1, 8, k_four, {0}), 100000)),
                    ErrorKind::malformed,
                    "colour table of 100000 entries runs past the end of the file"},
        RefusalCase{
            "colour_table_cut_short",
            cut(make_bmp(with_header(palette_layout(1, 1, 8, std::vector<Rgb>(256, k_red), {0}),
                                     12)),
                14 + 12 + 30),
            ErrorKind::truncated, "colour table"},
        RefusalCase{"rle_top_down",
                    make_bmp(set_size(rle_layout(2, 2, 8, k_four, {2, 1, 0, 1}), 2, -2)),
                    ErrorKind::malformed, "RLE data cannot be stored top-down"},
        RefusalCase{"rle8_run_above_the_top_row",
                    make_bmp(rle_layout(1, 1, 8, k_four, {1, 1, 0, 0, 1, 2})), ErrorKind::malformed,
                    "RLE8 data run past the end of the picture"},
        RefusalCase{"rle8_absolute_run_above_the_top_row",
                    make_bmp(rle_layout(1, 1, 8, k_four, {0, 0, 0, 3, 1, 2, 3, 0})),
                    ErrorKind::malformed, "RLE8 data run past the end of the picture"},
        RefusalCase{"rle4_delta_past_the_top_then_a_run",
                    make_bmp(rle_layout(2, 2, 4, k_four, {0, 2, 0, 200, 2, 0x11})),
                    ErrorKind::malformed, "RLE4 data run past the end of the picture"}),
    CaseName());

// Pixel data that end early: the picture is read as far as they go, and one
// warning says where they end and what the rest shows.
struct ShortCase {
    const char* name;
    Bytes file;
    // Compared as a complete list: empty means that the file must decode without a remark.
    std::vector<std::string> warnings;
};

// These files decode successfully although data are missing, in contrast to
// pixel_data_mostly_missing among the refusals, where 100 of 4096 bytes are there.
class BitmapShort : public ::testing::TestWithParam<ShortCase> {};

TEST_P(BitmapShort, WarnsOnceAboutDataThatEndEarly) {
    const ShortCase& c = GetParam();
    base::Warnings warnings;
    // Calls decode_file directly because the decode helper has no way to hand back the warnings.
    auto result = decoders::bmp::decode_file(file_data(c.file), &warnings);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(warnings.lines(), c.warnings);
}

// In the first cut case 14 bytes are three rows of 4 and 2 bytes over, hence row 3 of 8. The RLE8
// bytes 2 1 0 0 2 1 fill a row, end it and fill the next. With height 3 the top row is missing and
// the warning names row 1, the last one closed by an end of line; with height 2 the same bytes
// paint the whole picture and nothing is said. The RLE4 absolute run announces 8 pixels, 4 bytes,
// but has only one.
INSTANTIATE_TEST_SUITE_P(
    Cases, BitmapShort,
    ::testing::Values(
        ShortCase{"complete",
                  make_bmp(palette_layout(4, 4, 8, k_four, std::vector<std::uint32_t>(16, 1))),
                  {}},
        // Rows of 4 bytes: 3 whole rows and a part of the fourth.
        ShortCase{"palette_rows_cut_inside_a_row",
                  cut(make_bmp(palette_layout(4, 8, 8, k_four, std::vector<std::uint32_t>(32, 1))),
                      54 + 16 + 14),
                  {"pixel data end after row 3 of 8; the rest has the colour of palette entry 0"}},
        // Rows of 12 bytes (3 pixels and 3 of padding); the last row needs no padding.
        ShortCase{"direct_rows_cut_in_the_last_row",
                  cut(make_bmp(direct_layout(3, 4, 24, std::vector<std::uint32_t>(12, k_red))),
                      54 + 12 * 3 + 5),
                  {"pixel data end after row 3 of 4; the rest is black"}},
        ShortCase{
            "rle8_without_end_of_bitmap",
            make_bmp(rle_layout(2, 3, 8, k_four, {2, 1, 0, 0, 2, 1})),
            {"RLE8 data end after row 1 of 3, before the end-of-bitmap code; the rest has the "
             "colour of palette "
             "entry 0"}},
        ShortCase{
            "rle4_absolute_run_cut",
            make_bmp(rle_layout(8, 1, 4, k_four, {0, 8, 0x12})),
            {"RLE4 data end after row 0 of 1, before the end-of-bitmap code; the rest has the "
             "colour of palette "
             "entry 0"}},
        ShortCase{"rle8_every_row_painted_without_end_of_bitmap",
                  make_bmp(rle_layout(2, 2, 8, k_four, {2, 1, 0, 0, 2, 1})),
                  {}}),
    CaseName());

// RLE data made only of escapes must end with the data, however long.
TEST(BitmapDecode, RleEscapeFloodsEndWithTheData) {
    // The pair 0 0 is an end of line. The pair 0 2 is a delta whose two offset bytes are taken
    // from the next pair, so it moves 0 across and 2 up.
    for (const Bytes& pair : {Bytes{0, 0}, Bytes{0, 2}}) {
        Bytes data;
        // Makes 1,000,000 bytes. Either flood climbs 500,000 rows in a picture of height 1: that
        // many line ends of one row, or half as many deltas of two rows.
        for (int i = 0; i < 500000; ++i) data.insert(data.end(), pair.begin(), pair.end());
        auto result = decode(make_bmp(rle_layout(1, 1, 8, k_four, data)));
        // Moving above the top row is no error by itself; only a run painted there is, as the
        // refusal cases show. So the flood must decode.
        ASSERT_TRUE(result.ok()) << result.error().message;
        // Nothing was painted, so the one pixel keeps index 0, which is red in k_four.
        EXPECT_EQ(pixels_of(result.value()), std::vector<Rgb>{k_red});
    }
}

// --- The bitmap suite of the shared corpus ----------------------------------

// How a decoded corpus file is compared with its reference rendering.
enum class Compare {
    within_one,  // every channel within 1 (the renderings round palette colours)
    replicated,  // each channel of `bits` bits, scaled by bit replication: equal to
                 // the reference's top bits replicated, whichever scaling the rendering used
    quantised,   // each channel a replicated `bits`-bit value within one step of the reference
};

// The defaults fit a file that must match its rendering all over, so most cases give only a name
// and two paths.
struct CorpusCase {
    const char* name;
    const char* file;       // under bmp/bmpsuite
    const char* reference;  // under bmp/bmpsuite/html
    Compare compare = Compare::within_one;
    // Read by replicated and quantised only; within_one compares the full 8 bits and ignores them.
    std::array<int, 3> bits = {8, 8, 8};  // red, green, blue
    // An exact count, not an upper limit: the test fails also when fewer pixels differ than
    // stated.
    int other_pixels = 0;                 // pixels the reference does not show (see the cases)
    bool others_are_colour_0 = false;     // ...and these read as colour-table entry 0
    friend void PrintTo(const CorpusCase& c, std::ostream* os) { *os << c.name; }
};

// Widens a channel to 8 bits by writing its bits one after another until at least 8 are filled,
// then dropping the surplus at the low end. For 16 in 5 bits: 10000 10000 has 10 bits, and
// shifting by 2 leaves 10000100, 132. The value must fit into its bits, and bits must be above 0
// or the loop would not end.
int replicate(int value, int bits) {
    int wide = 0;
    int filled = 0;
    while (filled < 8) {
        wide = (wide << bits) | value;
        filled += bits;
    }
    return wide >> (filled - 8);
}

// Compares one channel, both values in 0 to 255. Only the bits of that channel are passed in, as
// green can differ from red and blue.
bool channel_matches(const CorpusCase& c, int got, int want, int bits) {
    switch (c.compare) {
        case Compare::within_one:
            return std::abs(got - want) <= 1;
        case Compare::replicated:
            // Going back to the top bits removes differences in scaling. A 5-bit 3 is 25 in a
            // rendering that scales by 255/31 and rounds, but 24 when replicated; 25 >> 3 is 3
            // again, so 24 is what the decoder must give.
            return got == replicate(want >> (8 - bits), bits);
        case Compare::quantised:
            // The first half demands a value that so few bits can produce, the second that it lies
            // near the reference. One step is 17 for 4 bits, 36 for 3 and 85 for 2. For 1 bit it
            // is 255, so there the distance excludes nothing and only the first half counts.
            return got == replicate(got >> (8 - bits), bits) &&
                   std::abs(got - want) <= 255 / ((1 << bits) - 1);
    }
    // Reached only with a value outside the enumeration; it gives the function a result on that
    // path too.
    return false;
}

class BitmapCorpus : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(BitmapCorpus, MatchesTheReferenceRendering) {
    const CorpusCase& c = GetParam();
    const auto corpus = testing_support::corpus_dir();
    // Without the corpus the test is reported as skipped, so a checkout that lacks it does not
    // fail.
    if (corpus.empty()) GTEST_SKIP() << "no shared corpus";
    const auto suite = corpus / "bmp" / "bmpsuite";
    auto loaded = decoder_tests::load_bitmap_file((suite / c.file).string());
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    const base::Bitmap& b = loaded.value();
    testing_support::RgbaImage ref;
    ASSERT_TRUE(testing_support::read_png_rgba((suite / "html" / c.reference).string(), ref));
    // The sizes must agree before the loops, since the reference is read at the bitmap's
    // coordinates.
    ASSERT_EQ(b.width(), ref.width);
    ASSERT_EQ(b.height(), ref.height);
    int others = 0;
    for (int y = 0; y < b.height(); ++y) {
        for (int x = 0; x < b.width(); ++x) {
            const Rgb got = b.pixel(x, y);
            const Rgb want = ref.rgb(x, y);
            bool same = true;
            // k runs from the low byte up, so 0, 1 and 2 are red, green and blue, the same order
            // as in c.bits.
            for (int k = 0; k < 3; ++k) {
                same = same && channel_matches(c, (got >> (8 * k)) & 255, (want >> (8 * k)) & 255,
                                               c.bits[k]);
            }
            if (same) continue;
            // A differing pixel is counted first; what happens next depends on the case. With
            // others_are_colour_0 it must have the colour of table entry 0, with a count alone it
            // is accepted for now, and with neither it is a failure.
            ++others;
            if (c.others_are_colour_0) {
                ASSERT_EQ(got, b.colour_table()[0]) << "pixel " << x << ", " << y;
            } else if (c.other_pixels == 0) {
                // Reports the first wrong pixel and leaves the test, so that a badly decoded
                // picture does not print a line for each of its pixels.
                ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << got << " for "
                              << want;
                return;
            }
        }
    }
    // Catches what the loop lets through: a case that states 416 fails at 415 as well as at 417,
    // so the lettering cannot silently match the reference either.
    EXPECT_EQ(others, c.other_pixels);
}

// The suite's "good" and "questionable" files that common renderers show.
// The rgba pictures and the RLE pictures with skipped pixels have no
// rendering of their own: they are the rgb24 and pal4/pal8 pictures with the
// 416 pixels of the lettering changed (rgba) or skipped (rletrns, which read
// as colour 0, one of the renderings the suite accepts).
INSTANTIATE_TEST_SUITE_P(
    Suite, BitmapCorpus,
    ::testing::Values(
        CorpusCase{"pal1", "g/pal1.bmp", "pal1.png"},
        CorpusCase{"pal1bg", "g/pal1bg.bmp", "pal1bg.png"},
        CorpusCase{"pal1wb", "g/pal1wb.bmp", "pal1.png"},
        CorpusCase{"pal4", "g/pal4.bmp", "pal4.png"},
        CorpusCase{"pal4rle", "g/pal4rle.bmp", "pal4.png"},
        CorpusCase{"pal8", "g/pal8.bmp", "pal8.png"},
        CorpusCase{"pal8_0", "g/pal8-0.bmp", "pal8.png"},
        CorpusCase{"pal8nonsquare", "g/pal8nonsquare.bmp", "pal8nonsquare-e.png"},
        CorpusCase{"pal8os2", "g/pal8os2.bmp", "pal8.png"},
        CorpusCase{"pal8rle", "g/pal8rle.bmp", "pal8.png"},
        CorpusCase{"pal8topdown", "g/pal8topdown.bmp", "pal8.png"},
        CorpusCase{"pal8v4", "g/pal8v4.bmp", "pal8.png"},
        CorpusCase{"pal8v5", "g/pal8v5.bmp", "pal8.png"},
        CorpusCase{"pal8w124", "g/pal8w124.bmp", "pal8w124.png"},
        CorpusCase{"pal8w125", "g/pal8w125.bmp", "pal8w125.png"},
        CorpusCase{"pal8w126", "g/pal8w126.bmp", "pal8w126.png"},
        CorpusCase{"rgb16_565", "g/rgb16-565.bmp", "rgb16-565.png", Compare::replicated, {5, 6, 5}},
        CorpusCase{
            "rgb16_565pal", "g/rgb16-565pal.bmp", "rgb16-565.png", Compare::replicated, {5, 6, 5}},
        CorpusCase{"rgb16", "g/rgb16.bmp", "rgb16.png", Compare::replicated, {5, 5, 5}},
        CorpusCase{"rgb24", "g/rgb24.bmp", "rgb24.png"},
        CorpusCase{"rgb24pal", "g/rgb24pal.bmp", "rgb24.png"},
        CorpusCase{"rgb32", "g/rgb32.bmp", "rgb24.png"},
        CorpusCase{"rgb32bf", "g/rgb32bf.bmp", "rgb24.png"},
        CorpusCase{"q_pal4rletrns",
                   "q/pal4rletrns.bmp",
                   "pal4.png",
                   Compare::within_one,
                   {8, 8, 8},
                   416,
                   true},
        CorpusCase{"q_pal8offs", "q/pal8offs.bmp", "pal8.png"},
        CorpusCase{"q_pal8os2sp", "q/pal8os2sp.bmp", "pal8.png"},
        CorpusCase{"q_pal8os2v2", "q/pal8os2v2.bmp", "pal8.png"},
        CorpusCase{"q_pal8os2v2_16", "q/pal8os2v2-16.bmp", "pal8.png"},
        CorpusCase{"q_pal8oversizepal", "q/pal8oversizepal.bmp", "pal8.png"},
        CorpusCase{"q_pal8rletrns",
                   "q/pal8rletrns.bmp",
                   "pal8.png",
                   Compare::within_one,
                   {8, 8, 8},
                   416,
                   true},
        CorpusCase{"q_rgb16_231", "q/rgb16-231.bmp", "rgb24.png", Compare::quantised, {2, 3, 1}},
        CorpusCase{"q_rgb24largepal", "q/rgb24largepal.bmp", "rgb24.png"},
        CorpusCase{"q_rgb24lprof", "q/rgb24lprof.bmp", "rgb24.png"},
        CorpusCase{"q_rgb24prof", "q/rgb24prof.bmp", "rgb24.png"},
        CorpusCase{"q_rgb32_111110", "q/rgb32-111110.bmp", "rgb24.png"},
        CorpusCase{"q_rgb32bf_xbgr", "q/rgb32bf-xbgr.bmp", "rgb24.png"},
        CorpusCase{"q_rgb32fakealpha", "q/rgb32fakealpha.bmp", "rgb24.png"},
        CorpusCase{"q_rgb32h52", "q/rgb32h52.bmp", "rgb24.png"},
        CorpusCase{
            "q_rgba16_4444", "q/rgba16-4444.bmp", "rgb24.png", Compare::quantised, {4, 4, 4}, 416},
        CorpusCase{"q_rgba32", "q/rgba32.bmp", "rgb24.png", Compare::within_one, {8, 8, 8}, 416},
        CorpusCase{
            "q_rgba32abf", "q/rgba32abf.bmp", "rgb24.png", Compare::within_one, {8, 8, 8}, 416},
        CorpusCase{
            "q_rgba32h56", "q/rgba32h56.bmp", "rgb24.png", Compare::within_one, {8, 8, 8}, 416}),
    CaseName());

// Files of the suite with no rendering of their own to compare with.
TEST(BitmapCorpusOther, PalettesOfOneEntryAndOfTwoBits) {
    const auto corpus = testing_support::corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "no shared corpus";
    const auto suite = corpus / "bmp" / "bmpsuite";
    // pal1p1: every pixel uses the single entry of its table.
    auto p1 = decoder_tests::load_bitmap_file((suite / "q/pal1p1.bmp").string());
    ASSERT_TRUE(p1.ok()) << p1.error().message;
    // Red in the low byte makes this red 0x40, green 0x40 and blue 0xFF. One pixel read from
    // anywhere but entry 0 would fail here.
    for (Rgb c : pixels_of(p1.value())) ASSERT_EQ(c, 0xFF4040u);
    // pal2: the 2-bit picture shows the grey lettering of pal4 in its four greys.
    auto p2 = decoder_tests::load_bitmap_file((suite / "q/pal2.bmp").string());
    ASSERT_TRUE(p2.ok()) << p2.error().message;
    EXPECT_EQ(p2.value().depth(), 2);
    // The set keeps each colour once, so its size is the number of different colours in the
    // picture.
    std::set<Rgb> colours;
    for (Rgb c : pixels_of(p2.value())) colours.insert(c);
    // Two bits can select at most four entries; finding all four shows that no index value was
    // lost in unpacking.
    EXPECT_EQ(colours.size(), 4u);
    // Grey means three equal channels. The last comparison shifts without a mask, so it also
    // requires the byte above blue to be 0.
    for (Rgb c : colours)
        EXPECT_TRUE((c & 0xFF) == ((c >> 8) & 0xFF) && (c & 0xFF) == (c >> 16)) << std::hex << c;
}

// What is done with every questionable file that is refused and every bad
// file: refused with the kind given, or decoded (kind left empty).
struct BadCase {
    const char* name;
    const char* file;
    // Empty means that the file must decode; otherwise the loader must refuse it with exactly this
    // kind.
    std::optional<ErrorKind> refusal;
    // Without a reference a decoded file is checked only for loading at all, as with pal8badindex
    // and shortfile. It has no effect on cases that expect a refusal.
    const char* reference =
        nullptr;  // for decoded files whose damage is in fields that play no part
    friend void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }
};

class BitmapCorpusBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(BitmapCorpusBad, IsRefusedOrDecodedAsStated) {
    const BadCase& c = GetParam();
    const auto corpus = testing_support::corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "no shared corpus";
    const auto suite = corpus / "bmp" / "bmpsuite";
    auto loaded = decoder_tests::load_bitmap_file((suite / c.file).string());
    // The refusal branch returns early, because a refused file has no picture to compare.
    if (c.refusal) {
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.error().kind, *c.refusal) << loaded.error().message;
        // The wording is not fixed here, only that the user is told something; BitmapRefusal
        // checks the texts.
        EXPECT_FALSE(loaded.error().message.empty());
        return;
    }
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    if (!c.reference) return;
    testing_support::RgbaImage ref;
    ASSERT_TRUE(testing_support::read_png_rgba((suite / "html" / c.reference).string(), ref));
    const auto got = pixels_of(loaded.value());
    // Compares the number of pixels, which keeps the index in the loops below within the list.
    ASSERT_EQ(got.size(), static_cast<std::size_t>(ref.width) * ref.height);
    // Colours must match exactly here, with no tolerance such as within_one: the damaged fields
    // must leave no trace in the picture.
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x)
            ASSERT_EQ(got[y * ref.width + x], ref.rgb(x, y)) << x << ", " << y;
}

// The decoded files with a reference are all compared with pal1.png, so damage in their size,
// density or plane fields must not change that picture. A file that moves from refused to decoded
// needs its kind replaced by std::nullopt and, where a rendering exists, a reference.
INSTANTIATE_TEST_SUITE_P(
    Suite, BitmapCorpusBad,
    ::testing::Values(BadCase{"q_rgb24jpeg", "q/rgb24jpeg.bmp", ErrorKind::unsupported},
                      BadCase{"q_rgb24png", "q/rgb24png.bmp", ErrorKind::unsupported},
                      BadCase{"badbitcount", "b/badbitcount.bmp", ErrorKind::malformed},
                      BadCase{"badbitssize", "b/badbitssize.bmp", std::nullopt, "pal1.png"},
                      BadCase{"baddens1", "b/baddens1.bmp", std::nullopt, "pal1.png"},
                      BadCase{"baddens2", "b/baddens2.bmp", std::nullopt, "pal1.png"},
                      BadCase{"badfilesize", "b/badfilesize.bmp", std::nullopt, "pal1.png"},
                      BadCase{"badheadersize", "b/badheadersize.bmp", ErrorKind::malformed},
                      BadCase{"badpalettesize", "b/badpalettesize.bmp", ErrorKind::malformed},
                      BadCase{"badplanes", "b/badplanes.bmp", std::nullopt, "pal1.png"},
                      BadCase{"badrle", "b/badrle.bmp", ErrorKind::malformed},
                      BadCase{"badwidth", "b/badwidth.bmp", ErrorKind::malformed},
                      BadCase{"pal8badindex", "b/pal8badindex.bmp", std::nullopt},
                      BadCase{"reallybig", "b/reallybig.bmp", ErrorKind::too_large},
                      BadCase{"rletopdown", "b/rletopdown.bmp", ErrorKind::malformed},
                      BadCase{"shortfile", "b/shortfile.bmp", std::nullopt}),
    CaseName());

}  // namespace
