// SPDX-License-Identifier: GPL-3.0-or-later
#include "format-cpp/kpal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

#include "format-cpp/reader.hpp"
#include "format-cpp/writer.hpp"
#include "tests/support/test_helpers.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

using testing_support::CaseName;

using testing_support::VectorSink;

// Drops the result of write_kpal, so a caller sees only the bytes that reached the sink. The test
// of refused pictures calls write_kpal itself for that reason.
Bytes write_file(int width, int height, const std::vector<format::Rgb>& palette,
                 const Bytes& indices) {
    VectorSink sink;
    format::write_kpal(sink, width, height, palette, indices);
    return sink.bytes;
}

// Rgb keeps red in the lowest byte and blue in the third: 0x0000FF goes to the file as FF 00 00,
// and 0xFF0000 as 00 00 FF.
constexpr format::Rgb k_red = 0x0000FF;
constexpr format::Rgb k_blue = 0xFF0000;

TEST(KpalWriter, OverviewWalkThroughByteForByte) {
    // 3 x 2, top row red red blue, bottom row red red red; pixel order is bottom row first.
    const Bytes file = write_file(3, 2, {k_red, k_blue}, {0, 0, 0, 0, 0, 1});
    // Numbers are little-endian: magic, width 3, height 2, encoding 1, data offset 22 (16 header
    // bytes plus two colours of 3), data size 4 in four bytes, then the colour count 2 in byte 15.
    // After the palette come the pairs of count and index: five pixels of index 0, which run over
    // the row end, and one of index 1.
    const Bytes expected = {'L', 'A', 'P', 'K',  3, 0, 2, 0, 1,    22, 0, 4, 0,
                            0,   0,   2,   0xFF, 0, 0, 0, 0, 0xFF, 5,  0, 1, 1};
    EXPECT_EQ(file, expected);
}

// One picture for the writer together with the encoding it must choose and the exact pixel data it
// must produce.
struct EncodingCase {
    const char* name;
    int width;
    int height;
    int colours;
    // In file order, bottom row first, width * height entries.
    Bytes indices;
    // 0 stands for one byte per pixel, 1 for pairs of count and index.
    std::uint8_t encoding;
    Bytes data;
};
// googletest finds this overload by argument-dependent lookup and prints the case name in messages
// instead of dumping the bytes of the struct.
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

class KpalEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(KpalEncoding, ChoosesEncodingAndBytes) {
    const EncodingCase& c = GetParam();
    std::vector<format::Rgb> palette;
    // Multiples of 0x010203 give each index a colour of its own. The cases here compare the header
    // and the pixel data, not the palette bytes.
    for (int i = 0; i < c.colours; ++i) palette.push_back(static_cast<format::Rgb>(i * 0x010203));
    const Bytes file = write_file(c.width, c.height, palette, c.indices);
    // Must be an ASSERT: the span below has a fixed extent of 16 and would reach past the end of a
    // shorter file.
    ASSERT_GE(file.size(), 16u);
    const auto header = format::decode_header(std::span<const std::uint8_t, 16>(file.data(), 16));
    EXPECT_EQ(header.encoding, c.encoding);
    EXPECT_EQ(header.data_offset, 16 + 3 * c.colours);
    EXPECT_EQ(header.data_size, c.data.size());
    EXPECT_EQ(header.colour_count, static_cast<std::uint8_t>(c.colours));
    // Taking everything from data_offset to the end of the file also catches stray bytes after the
    // pixel data.
    const Bytes data(file.begin() + header.data_offset, file.end());
    EXPECT_EQ(data, c.data);
}

// The parentheses matter: Bytes{n, v} would be a list of two elements instead of n copies of v.
Bytes repeat(std::size_t n, std::uint8_t v) { return Bytes(n, v); }
Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Expected pairs for one run of a single colour. A count goes no higher than 254, so 10000 pixels
// become 39 pairs of 254 and one of 94, which is 80 bytes.
Bytes pairs_of(std::size_t pixels, std::uint8_t index) {
    Bytes out;
    while (pixels > 0) {
        const std::size_t n = pixels < 254 ? pixels : 254;
        out.push_back(static_cast<std::uint8_t>(n));
        out.push_back(index);
        pixels -= n;
    }
    return out;
}

// The shorter encoding wins and a tie goes to run length: one pixel takes 1 byte raw against 2 as
// a pair, so raw; two equal pixels take 2 bytes either way, so pairs. Four different colours would
// need 8 bytes in pairs against 4 raw. A run of 255 splits into 254 and 1, while 254 still fits in
// one pair.
INSTANTIATE_TEST_SUITE_P(
    Cases, KpalEncoding,
    ::testing::Values(
        EncodingCase{"one_pixel_is_raw", 1, 1, 1, {0}, 0, {0}},
        EncodingCase{"two_equal_pixels_stay_run_length", 2, 1, 1, {0, 0}, 1, {2, 0}},
        EncodingCase{"two_rows_of_two_stay_run_length", 2, 2, 2, {0, 0, 1, 1}, 1, {2, 0, 2, 1}},
        EncodingCase{"four_colours_are_raw", 2, 2, 4, {0, 1, 2, 3}, 0, {0, 1, 2, 3}},
        EncodingCase{"run_crosses_row_end", 3, 2, 2, {0, 0, 0, 0, 1, 1}, 1, {4, 0, 2, 1}},
        EncodingCase{
            "run_of_254_then_other", 255, 1, 2, join(repeat(254, 0), {1}), 1, {254, 0, 1, 1}},
        EncodingCase{"run_of_255_splits", 255, 1, 1, repeat(255, 0), 1, {254, 0, 1, 0}},
        EncodingCase{"hundred_square_single_colour", 100, 100, 1, repeat(10000, 0), 1,
                     pairs_of(10000, 0)},
        EncodingCase{"long_run_at_block_edges", 32000, 7, 1, repeat(224000, 0), 1,
                     pairs_of(224000, 0)}),
    CaseName{});

// 16 header bytes, 3 for the one colour and 40 pairs of 2 bytes make 99.
TEST(KpalWriter, HundredSquareSingleColourFileLength) {
    const Bytes file = write_file(100, 100, {k_red}, repeat(10000, 0));
    EXPECT_EQ(file.size(), 99u);
}

TEST(KpalWriter, RefusesPicturesNoFileCanHold) {
    // A width of 32768 would be stored as -32768; an index beyond the palette
    // would show black in every reader.
    struct Case {
        const char* name;
        int width;
        int height;
        std::size_t colours;
        std::uint8_t index;
    };
    // With two colours the valid indices are 0 and 1, so index 2 is the first one outside.
    // Likewise 32768 and 257 are the first values past their upper limits.
    for (const Case& c : {Case{"zero_width", 0, 1, 1, 0}, Case{"width_32768", 32768, 1, 1, 0},
                          Case{"no_colours", 1, 1, 0, 0}, Case{"257_colours", 1, 1, 257, 0},
                          Case{"index_beyond_palette", 2, 1, 2, 2}}) {
        VectorSink sink;
        const std::vector<format::Rgb> palette(c.colours, k_red);
        // The number of indices matches the size of the picture in each case, so a wrong length
        // cannot be the cause of the refusal.
        const Bytes indices(static_cast<std::size_t>(c.width) * c.height, c.index);
        EXPECT_FALSE(format::write_kpal(sink, c.width, c.height, palette, indices)) << c.name;
    }
}

// The count is a single byte, so 256 wraps to 0. The indices are all different, which makes pairs
// twice as long as raw data and so selects raw.
TEST(KpalWriter, TwoHundredFiftySixColoursStoreCountZero) {
    std::vector<format::Rgb> palette;
    Bytes indices;
    for (int i = 0; i < 256; ++i) {
        palette.push_back(static_cast<format::Rgb>(i));
        indices.push_back(static_cast<std::uint8_t>(i));
    }
    const Bytes file = write_file(16, 16, palette, indices);
    EXPECT_EQ(file[15], 0);
    // Bytes 9 and 10 hold the data offset, low byte first: 0x0310 is 784, that is 16 + 3 * 256.
    EXPECT_EQ(file[9], 0x10);
    EXPECT_EQ(file[10], 0x03);
    EXPECT_EQ(file.size(), 784u + 256u);
}

// ---- reading ----

struct Read {
    format::ReadStatus status;
    format::Picture picture;
};

Read read(const Bytes& file) {
    format::MemorySource source(file);
    Read r;
    r.status = format::read_kpal(source, r.picture);
    return r;
}

// The bytes of a file in pieces of `piece` bytes, and after `fail_after`
// bytes a read error (failed() from then on).
class PieceSource {
  public:
    // Keeps a reference to data, so the bytes must outlive the source. With the default fail_after
    // the source never fails and simply runs out.
    PieceSource(const Bytes& data, std::size_t piece, std::size_t fail_after = SIZE_MAX)
        : data_(data), piece_(piece), fail_after_(fail_after) {}
    std::size_t read(void* dst, std::size_t n) {
        // The error shows only on a read that starts at the limit. With fail_after 10 and pieces
        // of 3, large requests yield 3, 3, 3 and 1 bytes without an error; the next one yields 0
        // and sets failed_.
        if (at_ >= fail_after_) failed_ = true;
        // take is bounded by both remainders, so at_ never passes the data size or fail_after_ and
        // the unsigned subtractions cannot wrap. Once the data are used up the result is 0, with
        // failed_ still false unless the limit was reached.
        const std::size_t take = std::min({n, piece_, data_.size() - at_, fail_after_ - at_});
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at_), take,
                    static_cast<std::uint8_t*>(dst));
        at_ += take;
        return take;
    }
    bool failed() const { return failed_; }

  private:
    const Bytes& data_;
    std::size_t piece_;
    std::size_t fail_after_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

// Builds the 16 header bytes directly, so that tests can state sizes and offsets the writer would
// not produce. data_size is left at its default, whatever the length of the data, so the expected
// results cannot depend on it.
Bytes header(int w, int h, std::uint8_t encoding, std::uint16_t offset, std::uint8_t count) {
    format::Header hd;
    hd.width = static_cast<std::int16_t>(w);
    hd.height = static_cast<std::int16_t>(h);
    hd.encoding = encoding;
    hd.data_offset = offset;
    hd.colour_count = count;
    const auto b = format::encode_header(hd);
    return Bytes(b.begin(), b.end());
}

// Colours of the picture in pixel order, 0 where nothing was painted.
std::vector<format::Rgb> pixels(const format::Picture& p) {
    std::vector<format::Rgb> out;
    // The view counts rows from the top, but the file starts with the bottom row, so y runs
    // downwards to give the order of the file.
    const base::IndexedPicture view = p.view();
    for (int y = p.height - 1; y >= 0; --y)
        for (int x = 0; x < p.width; ++x) out.push_back(view.colour(x, y));
    return out;
}

// A and B are entries 0 and 1 of k_two_colours, so an expected list of A and B can be read as
// indices 0 and 1.
constexpr format::Rgb A = 0x0000FF, B = 0x00FF00;

struct ReadCase {
    const char* name;
    Bytes file;
    format::ReadStatus status;
    // In file order, bottom row first. Compared only for ok and not_enough_data; the other
    // statuses leave it empty.
    std::vector<format::Rgb> pixels;
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class KpalReader : public ::testing::TestWithParam<ReadCase> {};

TEST_P(KpalReader, DecodesAsTheViewerDoes) {
    const ReadCase& c = GetParam();
    const Read r = read(c.file);
    EXPECT_EQ(r.status, c.status);
    // A file cut short still yields a picture: what was decoded stays, and the rest reads as 0.
    if (c.status == format::ReadStatus::ok || c.status == format::ReadStatus::not_enough_data) {
        EXPECT_EQ(pixels(r.picture), c.pixels);
    }
    // One byte at a time, the same.
    PieceSource bytes(c.file, 1);
    // A fresh picture, so nothing left from the first read can make the second one pass. Pieces of
    // one byte split the header, the palette and even a count from its index.
    format::Picture one;
    EXPECT_EQ(format::read_kpal(bytes, one), c.status);
    if (c.status == format::ReadStatus::ok || c.status == format::ReadStatus::not_enough_data) {
        EXPECT_EQ(pixels(one), c.pixels);
    }
}

// Six bytes, so the palette ends at 22, the data offset used by most cases below.
const Bytes k_two_colours = {0xFF, 0, 0, 0, 0xFF, 0};

// How damaged data decode: {1, 1, 3} paints one B, then the count 3 without an index takes index 0
// and paints three A, still ok. {2, 1} for four pixels stops between pairs, hence not_enough_data.
// A count of 0 fills the remaining picture, and a count larger than what is left is clipped, as
// 200 is to one pixel. Encodings other than 1 read as raw. With colour count 0 and data offset 18,
// only 2 bytes lie before the pixels, too few for an entry, so both pixels are black.
INSTANTIATE_TEST_SUITE_P(
    Cases, KpalReader,
    ::testing::Values(
        ReadCase{"walk_through",
                 join(join(header(3, 2, 1, 22, 2), {0xFF, 0, 0, 0, 0, 0xFF}), {5, 0, 1, 1}),
                 format::ReadStatus::ok,
                 {A, A, A, A, A, 0xFF0000}},
        ReadCase{"pairs_three_and_two",
                 join(join(header(5, 1, 1, 22, 2), k_two_colours), {3, 0, 2, 1}),
                 format::ReadStatus::ok,
                 {A, A, A, B, B}},
        ReadCase{"run_crosses_rows_index_beyond_palette",
                 join(join(header(2, 2, 1, 22, 2), k_two_colours), {4, 5}),
                 format::ReadStatus::ok,
                 {0, 0, 0, 0}},
        ReadCase{"count_cut_after_its_byte_takes_index_0",
                 join(join(header(4, 1, 1, 22, 2), k_two_colours), {1, 1, 3}),
                 format::ReadStatus::ok,
                 {B, A, A, A}},
        ReadCase{"ends_at_pair_boundary_too_early",
                 join(join(header(2, 2, 1, 22, 2), k_two_colours), {2, 1}),
                 format::ReadStatus::not_enough_data,
                 {B, B, 0, 0}},
        ReadCase{"count_zero_paints_the_rest",
                 join(join(header(3, 2, 1, 22, 2), k_two_colours), {0, 1}),
                 format::ReadStatus::ok,
                 {B, B, B, B, B, B}},
        ReadCase{"encoding_two_is_raw",
                 join(join(header(2, 1, 2, 22, 2), k_two_colours), {1, 0}),
                 format::ReadStatus::ok,
                 {B, A}},
        ReadCase{"raw_too_short",
                 join(join(header(3, 1, 0, 22, 2), k_two_colours), {1}),
                 format::ReadStatus::not_enough_data,
                 {B, 0, 0}},
        ReadCase{"index_beyond_colour_count_is_black",
                 join(join(header(2, 1, 0, 22, 2), k_two_colours), {7, 1}),
                 format::ReadStatus::ok,
                 {0, B}},
        ReadCase{"data_offset_past_end_run_length",
                 join(join(header(2, 1, 1, 900, 2), k_two_colours), {2, 1}),
                 format::ReadStatus::not_enough_data,
                 {0, 0}},
        ReadCase{
            "wrong_magic", Bytes{'L', 'A', 'P', 'X', 1, 0, 1, 0}, format::ReadStatus::not_kpal, {}},
        ReadCase{"empty_file", Bytes{}, format::ReadStatus::not_kpal, {}},
        ReadCase{"only_magic", Bytes{'L', 'A', 'P', 'K'}, format::ReadStatus::bad_size, {}},
        ReadCase{"negative_height",
                 join(join(header(2, -2, 1, 22, 2), k_two_colours), {4, 0}),
                 format::ReadStatus::bad_size,
                 {}},
        ReadCase{"negative_width",
                 join(join(header(-2, 2, 1, 22, 2), k_two_colours), {4, 0}),
                 format::ReadStatus::bad_size,
                 {}},
        ReadCase{"data_offset_past_end_raw",
                 join(join(header(3, 1, 0, 900, 2), k_two_colours), {1, 1, 1}),
                 format::ReadStatus::not_enough_data,
                 {0, 0, 0}},
        // The palette comes from byte 16 and the pixels from data_offset, with
        // bytes in between that belong to neither.
        ReadCase{"palette_at_16_pixels_at_data_offset",
                 join(join(join(header(2, 1, 0, 25, 2), k_two_colours), {1, 1, 1}), {1, 0}),
                 format::ReadStatus::ok,
                 {B, A}},
        ReadCase{"leftover_count_and_trailing_bytes_ignored",
                 join(join(header(3, 1, 1, 22, 2), k_two_colours), {2, 0, 200, 1, 9, 9}),
                 format::ReadStatus::ok,
                 {A, A, B}},
        ReadCase{"pairs_cross_several_rows",
                 join(join(header(2, 3, 1, 22, 2), k_two_colours), {1, 0, 4, 1, 1, 0}),
                 format::ReadStatus::ok,
                 {A, B, B, B, B, A}},
        ReadCase{"colour_count_zero_below_first_entry_reads_no_palette",
                 join(join(header(2, 1, 0, 18, 0), {0xFF, 0, 0}), {0, 0}),
                 format::ReadStatus::ok,
                 {0, 0}}),
    CaseName{});

TEST(KpalReader, SizesOutsideTheLimitsAreRefusedBeforeAnyAllocation) {
    struct Case {
        const char* name;
        Bytes file;
        const char* problem;
    };
    const Case cases[] = {
        {"magic_alone", {'L', 'A', 'P', 'K'}, "no picture can be made of 0 x 0 pixels"},
        {"width_minus_3", join(join(header(-3, 2, 1, 22, 2), k_two_colours), {6, 0}),
         "no picture can be made of -3 x 2 pixels"},
        {"height_0", join(join(header(3, 0, 1, 22, 2), k_two_colours), {6, 0}),
         "no picture can be made of 3 x 0 pixels"},
    };
    for (const Case& c : cases) {
        // Pieces of 7 make the 16-byte header arrive in several reads.
        PieceSource source(c.file, 7);
        format::Picture picture;
        const format::Reading reading = format::read_kpal_file(source, picture);
        EXPECT_EQ(reading.status, format::ReadStatus::bad_size) << c.name;
        // A file of the magic alone reports 0 x 0, because header bytes that are not there count
        // as zero.
        EXPECT_EQ(reading.problem, c.problem) << c.name;
        EXPECT_EQ(picture.indices, nullptr) << c.name;
    }
}

TEST(KpalReader, AFailingSourceIsAReadErrorNotAFileCutShort) {
    // 2 x 2, of which the data give the bottom row only.
    const Bytes file = join(join(header(2, 2, 1, 22, 2), k_two_colours), {2, 1});
    // Fails on the first read, within the header, and after all 24 bytes. In the last case the
    // bytes are the same as in the read without a failure below, so only failed() tells an error
    // from a short file.
    for (std::size_t fail_after : {std::size_t{0}, std::size_t{10}, file.size()}) {
        PieceSource source(file, 3, fail_after);
        format::Picture picture;
        const format::Reading reading = format::read_kpal_file(source, picture);
        EXPECT_TRUE(reading.read_error) << fail_after;
        EXPECT_EQ(reading.problem, "read error") << fail_after;
    }
    PieceSource source(file, 3);
    format::Picture picture;
    const format::Reading reading = format::read_kpal_file(source, picture);
    EXPECT_FALSE(reading.read_error);
    EXPECT_EQ(reading.status, format::ReadStatus::not_enough_data);
    EXPECT_EQ(pixels(picture), (std::vector<format::Rgb>{B, B, 0, 0}));
}

TEST(KpalReader, DataOffsetAbove32767IsUnsigned) {
    // data_offset 0x8010: a reader taking it as signed would seek to a
    // negative offset and read the pixels from elsewhere.
    Bytes file = join(header(2, 1, 0, 0x8010, 2), k_two_colours);
    // 0x8010 is 32784. The zero padding makes the two pixels appended next start exactly there;
    // pixels taken from the padding would come out as A, not B.
    file.resize(0x8010, 0);
    file = join(file, {1, 1});
    const Read r = read(file);
    ASSERT_EQ(r.status, format::ReadStatus::ok);
    EXPECT_EQ(pixels(r.picture), (std::vector<format::Rgb>{B, B}));
}

TEST(KpalReader, ColourCountZeroTakesAtMost256Entries) {
    // data_offset leaves room for 300 entries; only 256 are read and index
    // 255 gets the last of them.
    Bytes palette;
    // The red byte wraps: entry 255 holds 255 and entry 299 holds 43. The last entry taken can
    // therefore be recognised by its colour.
    for (int i = 0; i < 300; ++i) palette = join(palette, {static_cast<std::uint8_t>(i), 0x5A, 0});
    const Bytes file = join(join(header(1, 1, 0, 16 + 3 * 300, 0), palette), {255});
    const Read r = read(file);
    ASSERT_EQ(r.status, format::ReadStatus::ok);
    EXPECT_EQ(r.picture.palette_size, 256);
    // Entry 255 is stored as FF 5A 00, which is 0x005AFF with red in the low byte.
    EXPECT_EQ(r.picture.view().colour(0, 0), 0x005AFFu);
}

TEST(KpalReader, PaletteCutShortReadsMissingBytesAsZero) {
    // Only 4 bytes follow the header although two colours need 6. With a count other than 0 the
    // palette is read by that count even past data_offset, here 19, so the byte 0x78 still becomes
    // the red of entry 1.
    const Read r = read(join(header(1, 1, 0, 19, 2), {0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(r.picture.palette[0], 0x563412u);
    EXPECT_EQ(r.picture.palette[1], 0x000078u);
}

// The writer stores count 0 for 256 colours, and the reader gets the number back from the offset:
// (784 - 16) / 3 = 256.
TEST(KpalReader, ColourCountZeroTakesPaletteFromDataOffset) {
    std::vector<format::Rgb> palette;
    Bytes indices;
    for (int i = 0; i < 256; ++i) {
        palette.push_back(static_cast<format::Rgb>(0x010101 * i));
        indices.push_back(static_cast<std::uint8_t>(255 - i));
    }
    const Read r = read(write_file(16, 16, palette, indices));
    ASSERT_EQ(r.status, format::ReadStatus::ok);
    EXPECT_EQ(r.picture.palette_size, 256);
    // The indices fall from 255 to 0, so the first pixel of the file, at the bottom left, is white
    // and the last one, at the top right, is black.
    EXPECT_EQ(r.picture.view().colour(0, 15), 0xFFFFFFu & (0x010101u * 255));
    EXPECT_EQ(r.picture.view().colour(15, 0), 0u);
}

TEST(KpalRoundTrip, WriterOutputReadsBackIdentically) {
    // A picture with long runs, short runs and runs across rows.
    const int w = 37, h = 23;
    Bytes indices;
    // The first 300 pixels are index 0, more than one pair can count and more than eight rows of
    // 37; the other 551 cycle through 0 to 4.
    for (int i = 0; i < w * h; ++i)
        indices.push_back(static_cast<std::uint8_t>((i / 300) % 3 == 0 ? 0 : (i % 5)));
    const std::vector<format::Rgb> palette = {1, 2, 3, 4, 5};
    const Read r = read(write_file(w, h, palette, indices));
    ASSERT_EQ(r.status, format::ReadStatus::ok);
    // The picture keeps its indices in file order without padding between rows, so they compare
    // directly with the writer's input.
    const Bytes decoded(r.picture.indices.get(), r.picture.indices.get() + w * h);
    EXPECT_EQ(decoded, indices);
}

}  // namespace
