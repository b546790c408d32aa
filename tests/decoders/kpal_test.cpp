// SPDX-License-Identifier: GPL-3.0-or-later
// KPAL files as converter input: the pictures they decode to (the viewer's
// colours, the viewer's reading rules), and the converter's runs on them:
// a file the converter wrote converts to the same bytes again, and
// --colours and --palette take KPAL files like any other picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "decoders/kpal.hpp"
#include "format-cpp/reader.hpp"
#include "format-cpp/writer.hpp"
#include "tests/decoders/decoder_harness.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace decoder_tests {
namespace {

using testing_support::read_bytes;
using testing_support::run_converter;
using testing_support::TempDir;
using testing_support::write_bytes;

// The sniffer and the factory travel together, so run_decoder can test both whether a file is
// claimed at all and what it decodes to.
const Format k_kpal{decoders::kpal::sniff, decoders::kpal::make_decoder};

// Builds a file with the real writer, so the caller leaves the choice of encoding to it. Indices
// go in file order, bottom row first: indices[0] is the bottom left pixel. The check on the write
// is not fatal, so after a failed write the caller still gets whatever bytes the sink holds.
Bytes kpal_file(int width, int height, std::vector<Rgb> palette, Bytes indices) {
    testing_support::VectorSink sink;
    EXPECT_TRUE(format::write_kpal(sink, width, height, palette, indices));
    return sink.bytes;
}

// Takes the first part by value, so a braced list or a temporary can be extended in place and
// returned.
Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A header of two entries, red and green, followed by the pixel data.
Bytes two_colours(int width, int height, std::uint8_t encoding, const Bytes& data) {
    // The bytes are laid out by hand, so tests can build files with odd data or sizes. Sizes are
    // stored low byte first and the high bytes are fixed at 0, so width and height must stay
    // within 0 to 255. Encoding 0 means raw indices, 1 means pairs of count and index. The palette
    // entries start at byte 16.
    return join({'L',
                 'A',
                 'P',
                 'K',
                 static_cast<std::uint8_t>(width),
                 0,
                 static_cast<std::uint8_t>(height),
                 0,
                 encoding,
                 22,
                 0,
                 0,
                 0,
                 0,
                 0,
                 2,
                 0xFF,
                 0,
                 0,
                 0,
                 0xFF,
                 0},
                data);
}

// K is black, the colour expected wherever the data gives no pixel or names an entry the palette
// lacks.
constexpr Rgb R = rgb(255, 0, 0), G = rgb(0, 255, 0), K = 0;

struct DecodeCase {
    const char* name;
    Bytes file;
    std::vector<Rgb> pixels;  // row 0 (the top) first
    // True if at least one warning is expected. Missing pixels warn; an index beyond the palette
    // turns black silently.
    bool warned;
};
// Found by GoogleTest through argument lookup; a failing case is then reported by name instead of
// as a dump of its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class KpalInput : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(KpalInput, DecodesToWhatTheViewerShows) {
    const DecodeCase& c = GetParam();
    const Decoded d = run_decoder(k_kpal, c.file);
    // Fatal, because the checks below need a decoded picture. The refusal text is printed to tell
    // why a file was turned down.
    ASSERT_EQ(d.verdict, Verdict::accepted) << d.refusal;
    EXPECT_EQ(d.failure, "");
    EXPECT_EQ(d.pixels(), c.pixels);
    EXPECT_EQ(!d.warnings.lines().empty(), c.warned);
}

// The data runs from the bottom row up while the expected pixels run from the top down. Traced for
// count_zero_paints_the_rest: (1, 0) puts one red pixel at the bottom left, then (0, 1) fills the
// remaining three with green, which gives G G on top and R G below.
INSTANTIATE_TEST_SUITE_P(
    Cases, KpalInput,
    ::testing::Values(
        // Bottom row first: the pairs (3, 0) and (1, 1) run across the row end.
        DecodeCase{
            "run_length_across_rows", two_colours(2, 2, 1, {3, 0, 1, 1}), {R, G, R, R}, false},
        DecodeCase{"raw", two_colours(2, 1, 0, {1, 0}), {G, R}, false},
        DecodeCase{
            "count_zero_paints_the_rest", two_colours(2, 2, 1, {1, 0, 0, 1}), {G, G, R, G}, false},
        DecodeCase{
            "index_beyond_the_palette_is_black", two_colours(2, 1, 0, {7, 1}), {K, G}, false},
        DecodeCase{"data_end_at_a_pair", two_colours(2, 2, 1, {2, 1}), {K, K, G, G}, true},
        DecodeCase{"raw_data_end_inside_a_row", two_colours(3, 1, 0, {1}), {G, K, K}, true},
        DecodeCase{"no_pixel_data", two_colours(1, 1, 0, {}), {K}, true}),
    CaseName{});

TEST(KpalInput, FullPaletteWithoutBlackStillShowsMissingPixelsBlack) {
    // 256 colours, none black: the rows come as colours instead of indices.
    std::vector<Rgb> palette;
    Bytes indices;
    // Green 1 and blue 2 keep every entry from being black, whatever the red value, and with all
    // 256 entries taken there is no room to add one.
    for (int i = 0; i < 256; ++i) {
        palette.push_back(rgb(i, 1, 2));
        indices.push_back(static_cast<std::uint8_t>(i));
    }
    Bytes file = kpal_file(16, 16, palette, indices);
    file.resize(file.size() - 8);  // raw data: the top row's last 8 pixels are gone
    const Decoded d = run_decoder(k_kpal, file);
    ASSERT_EQ(d.verdict, Verdict::accepted);
    EXPECT_FALSE(d.indexed);
    // The top row is stored last and holds indices 240 to 255. Cutting 8 bytes leaves 240 to 247,
    // so x = 7 is the last pixel present and x = 8 the first one missing.
    EXPECT_EQ(d.at(7, 0), rgb(247, 1, 2));
    EXPECT_EQ(d.at(8, 0), K);
    EXPECT_EQ(d.at(0, 15), rgb(0, 1, 2));
    EXPECT_EQ(d.warnings.lines().size(), 1u);
}

TEST(KpalInput, RefusesNoPictureAndTakesOnlyItsMagic) {
    // The magic matches, so the file is claimed and then refused for its incomplete header; one
    // wrong letter in the magic below means it is not claimed at all.
    EXPECT_EQ(run_decoder(k_kpal, {'L', 'A', 'P', 'K', 1}).verdict, Verdict::refused);
    EXPECT_EQ(run_decoder(k_kpal, {'L', 'A', 'P', 'X', 1, 0, 1, 0}).verdict, Verdict::not_mine);
}

TEST(KpalInput, RefusesSizesOutsideTheLimitsNamingThem) {
    struct Case {
        const char* name;
        Bytes file;
        const char* refusal;
    };
    // The helper can't write a negative width, so the two width bytes are patched afterwards:
    // 0xFD, 0xFF is 0xFFFD, which is -3 as a signed 16-bit number.
    Bytes wide = two_colours(0, 2, 1, {6, 0});
    wide[4] = 0xFD;  // -3
    wide[5] = 0xFF;
    // With the magic alone, the absent size bytes count as zero, hence the 0 x 0 in the expected
    // text.
    for (const Case& c : {Case{"magic_alone", {'L', 'A', 'P', 'K'}, "picture size 0 x 0"},
                          Case{"width_minus_3", wide, "picture size -3 x 2"},
                          Case{"height_0", two_colours(3, 0, 1, {6, 0}), "picture size 3 x 0"}}) {
        const Decoded d = run_decoder(k_kpal, c.file);
        EXPECT_EQ(d.verdict, Verdict::refused) << c.name;
        EXPECT_EQ(d.refusal, std::string(c.refusal) + " is outside 1 to 32767") << c.name;
    }
}

// The bytes of a file, counting what is read and failing after `fail_after`
// bytes, as a file whose reading breaks off does.
class CountingSource final : public decoders::ByteSource {
  public:
    // Keeps a reference to the data, which must outlive the source. With the default limit the
    // position can never reach fail_after, so a short read at the end is a plain end of file and
    // not a failure.
    explicit CountingSource(const Bytes& data, std::size_t fail_after = SIZE_MAX)
        : data_(data), fail_after_(fail_after) {}
    std::size_t read(void* dst, std::size_t n) override {
        const std::size_t take = std::min({n, data_.size() - at_, fail_after_ - at_});
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at_), take,
                    static_cast<std::uint8_t*>(dst));
        at_ += take;
        read_ += take;
        // A failure needs both a short read and a position exactly at the limit. With a limit of
        // 10, a first read of 16 bytes yields 10 and fails, while a read of exactly 10 succeeds
        // and the next one fails. A limit equal to the file size thus turns the end of the file
        // into a read error.
        failed_ = take < n && at_ == fail_after_;
        return take;
    }
    // Moves only the position, not the total of bytes read, so data read again after a seek shows
    // up as a total above the file size.
    bool seek(std::uint64_t position) override {
        ++seeks_;
        at_ = std::min<std::size_t>(static_cast<std::size_t>(position), data_.size());
        return true;
    }
    std::uint64_t size() const override { return data_.size(); }
    bool failed() const override { return failed_; }
    base::Error read_error() const override {
        return base::make_error(base::ErrorKind::io, "read error: broken off");
    }
    // Returns an error so that a decoder can't get the data past the counting in read().
    base::Result<platform::FileData> read_all() override {
        return base::make_error(base::ErrorKind::io, "not used");
    }
    std::size_t bytes_read() const { return read_; }
    int seeks() const { return seeks_; }

  private:
    const Bytes& data_;
    std::size_t fail_after_;
    std::size_t at_ = 0;
    std::size_t read_ = 0;
    int seeks_ = 0;
    bool failed_ = false;
};

// 256 colours, none black, 160 x 160 pixels: more than one block of the
// reader, and no entry to show missing pixels with. Raw indices, or pairs of
// runs of `run` pixels.
Bytes without_black(int run = 1) {
    std::vector<Rgb> palette;
    Bytes indices;
    for (int i = 0; i < 256; ++i) palette.push_back(rgb(i, 1, 2));
    // With run 1 neighbouring pixels differ, so pairs would take 51200 bytes against 25600 raw.
    // With run 3 there are 8534 runs, 17068 bytes as pairs, which makes run lengths the shorter
    // form. The cast wraps the index at 256.
    for (int i = 0; i < 160 * 160; ++i) indices.push_back(static_cast<std::uint8_t>(i / run * 7));
    return kpal_file(160, 160, palette, indices);
}

struct Reading {
    base::Status status;
    base::Warnings warnings;
    decoders::BitmapSink sink;
};

// Opening must succeed before decoding. An error from either step lands in the same status, so the
// tests need not know which one met it.
void decode_from(decoders::ByteSource& source, Reading& r) {
    auto decoder = decoders::kpal::make_decoder();
    auto opened = decoder->open(source);
    if (!opened) {
        r.status = opened.error();
        return;
    }
    r.status = decoder->decode(r.sink, r.warnings);
}

TEST(KpalInput, APaletteWithoutBlackIsReadOnce) {
    const Bytes raw = without_black();
    const Bytes raw_cut(raw.begin(), raw.end() - 100);
    const Bytes runs = without_black(3);
    // Guards the setup: if the writer chose raw data here, the run length cases would silently
    // test the raw path twice.
    ASSERT_EQ(runs[8], KPAL_ENCODING_RUN_LENGTH);
    const Bytes runs_cut(runs.begin(), runs.end() - 100);
    struct Case {
        const char* name;
        const Bytes& file;
        bool indexed;
    };
    // Whole files keep their indices. Cut files must come as colours, since no entry can stand for
    // the missing pixels, and the decoder has to manage that without a second pass.
    for (const Case& c : {Case{"raw", raw, true}, Case{"raw_cut_short", raw_cut, false},
                          Case{"runs", runs, true}, Case{"runs_cut_short", runs_cut, false}}) {
        CountingSource source(c.file);
        Reading r;
        decode_from(source, r);
        ASSERT_TRUE(r.status) << c.name << ": " << r.status.error().message;
        // A larger total would mean bytes were read twice, a smaller one that part of the file was
        // never looked at.
        EXPECT_EQ(source.bytes_read(), c.file.size()) << c.name;
        EXPECT_EQ(source.seeks(), 0) << c.name;
        EXPECT_EQ(r.sink.picture().format() == base::PixelFormat::indexed8, c.indexed) << c.name;
        EXPECT_EQ(r.warnings.empty(), c.indexed) << c.name;
    }
}

TEST(KpalInput, AReadBrokenOffIsAReadErrorNotAFileCutShort) {
    const Bytes raw = without_black(), runs = without_black(3);
    Bytes black = raw;
    // With a black entry, missing pixels could be shown by index, so this file covers the case the
    // other two exclude.
    black[16] = black[17] = black[18] = 0;  // entry 0 black
    for (const Bytes* file : std::vector<const Bytes*>{&raw, &runs, &black}) {
        // The limits fall inside the header, inside the pixel data (beyond the 784 bytes of header
        // and palette) and at the very end. The last one fails only because the decoder asks for
        // more than the file has left.
        for (std::size_t fail_after : {std::size_t{10}, file->size() / 2, file->size()}) {
            CountingSource source(*file, fail_after);
            Reading r;
            decode_from(source, r);
            ASSERT_FALSE(r.status) << fail_after;
            EXPECT_EQ(r.status.error().kind, base::ErrorKind::io) << fail_after;
            // A warning here would mean the broken read had been taken for a file that ends early.
            EXPECT_TRUE(r.warnings.empty()) << fail_after;
        }
    }
}

// ---- the converter on KPAL files ----

TEST(KpalInputConversion, AFileTheConverterWroteConvertsToTheSameBytes) {
    struct Case {
        const char* name;
        int width, height, colours;
    };
    TempDir dir;
    for (const Case& c : {Case{"one_colour", 100, 100, 1}, Case{"run_length", 37, 23, 5},
                          Case{"raw", 16, 16, 256}}) {
        std::vector<Rgb> palette;
        for (int i = 0; i < c.colours; ++i) palette.push_back(rgb(i, 255 - i, 7));
        Bytes indices;
        // The 256 colour case uses each index once. The others use bands of 97 pixels, which do
        // not line up with the rows: 37 x 23 is 851 pixels, so the five colours run 0 to 4 and
        // then 0 to 3.
        for (int i = 0; i < c.width * c.height; ++i)
            indices.push_back(
                static_cast<std::uint8_t>(c.colours == 256 ? i % 256 : i / 97 % c.colours));
        // First occurrence order, as the converter writes palettes.
        std::vector<Rgb> ordered;
        // Maps an old index to its new one, with -1 for not seen yet. The patterns above already
        // meet their colours in ascending order, so the numbering stays as it is; a pattern that
        // did not would need this step to compare equal.
        std::vector<int> number(256, -1);
        for (std::uint8_t& i : indices) {
            if (number[i] < 0) {
                number[i] = static_cast<int>(ordered.size());
                ordered.push_back(palette[i]);
            }
            i = static_cast<std::uint8_t>(number[i]);
        }
        const Bytes file = kpal_file(c.width, c.height, ordered, indices);
        const std::string path = dir.file(std::string(c.name) + ".kpal");
        write_bytes(path, file);
        const auto r = run_converter({path}, 30);
        ASSERT_EQ(r.exit_code, 0) << c.name << r.err;
        // The output name is the input name with .kpal appended, so the input stays in place
        // beside it.
        EXPECT_EQ(read_bytes(path + ".kpal"), file) << c.name;
    }
}

// Uses the format reader and not the decoder, so the palette order and the indices can be checked
// as they are stored.
format::Picture read_back(const std::string& path) {
    const Bytes bytes = read_bytes(path);
    format::MemorySource source(bytes);
    format::Picture p;
    EXPECT_EQ(format::read_kpal(source, p), format::ReadStatus::ok) << path;
    return p;
}

TEST(KpalInputConversion, ColoursAndPaletteOptionsTakeKpalFiles) {
    TempDir dir;
    // Four colours in bands; a game palette of two.
    Bytes indices;
    // Each colour fills 16 pixels, two full rows, with the darkest at the bottom.
    for (int i = 0; i < 64; ++i) indices.push_back(static_cast<std::uint8_t>(i / 16));
    write_bytes(
        dir.file("big.kpal"),
        kpal_file(8, 8, {rgb(0, 0, 0), rgb(10, 10, 10), rgb(240, 240, 240), rgb(250, 250, 250)},
                  indices));
    // White comes before black, the reverse of the dark to light order in big.kpal, so the checks
    // below show that the order of the palette file is kept.
    write_bytes(dir.file("game.kpal"), kpal_file(1, 2, {rgb(255, 255, 255), rgb(0, 0, 0)}, {0, 1}));

    auto r = run_converter({"--colours", "2", "--no-dither", dir.file("big.kpal")}, 30);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_back(dir.file("big.kpal.kpal")).palette_size, 2);

    // Writes to the same output name as the run before, so the first result has to be checked
    // before this point.
    r = run_converter({"--palette", dir.file("game.kpal"), "--no-dither", dir.file("big.kpal")},
                      30);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const format::Picture mapped = read_back(dir.file("big.kpal.kpal"));
    ASSERT_EQ(mapped.palette_size, 2);
    EXPECT_EQ(mapped.palette[0], rgb(255, 255, 255));
    EXPECT_EQ(mapped.palette[1], rgb(0, 0, 0));
    // The dark bands (bottom rows first in the file) map to black, index 1.
    EXPECT_EQ(mapped.indices[0], 1);
    // The last index is the top right pixel, from the lightest band (250), which maps to white,
    // index 0.
    EXPECT_EQ(mapped.indices[63], 0);
}

}  // namespace
}  // namespace decoder_tests
