// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG decoder on pictures written in the tests and on the corpus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/decoders/decoder_harness.hpp"
#include "tests/support/jpeg_writer.hpp"
#include "tests/support/png_reference.hpp"
#include "tests/support/temp_dir.hpp"

namespace decoder_tests {
namespace {

using decoder_tests::PrintTo;  // case names in test output
using testing_support::JpegKind;
using testing_support::JpegPicture;
using testing_support::read_jpeg_rgb;
using testing_support::samples_of;
using testing_support::scans_of;
using testing_support::with_repeated_last_scan;
using testing_support::write_jpeg;

// Writes JPEG files in memory, runs them through jpeg_decoder with run_decoder and compares the
// outcome with libjpeg's own reading of the same bytes. A result of 1 means the file was accepted
// and 0 that it was refused; decoded tells whether pixels were produced as well. Tests that pass
// 0, 0 after the file only open it. Damage tests start from a good file, change its bytes and
// check which rows and warnings remain. The corpus tests do the same comparison on real files,
// with PNG renderings as a further check. The sentinel goes into run_decoder and must come back
// untouched in the row padding.
constexpr std::uint8_t k_sentinel = 0xCD;

// A smooth pattern with some detail, so that every block holds something.
JpegPicture picture(int width, int height, JpegKind kind = JpegKind::ycbcr) {
    JpegPicture p;
    p.width = width;
    p.height = height;
    p.kind = kind;
    // The number of samples per pixel depends on the kind, so the same loops fill grey,
    // three-component and four-component pictures.
    const int n = samples_of(kind);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int s = 0; s < n; ++s) {
                // Samples are stored pixel by pixel, row by row. The multipliers make neighbours
                // and components differ, and the remainder wraps the sum: x = 7, y = 0, s = 0
                // gives 259 + 3 * 20 = 319, stored as 63.
                p.samples.push_back(static_cast<std::uint8_t>(
                    (x * 37 + y * 11 + s * 80 + ((x ^ y) & 3) * 20) % 256));
            }
        }
    }
    return p;
}

// What libjpeg's own memory source and a plain read give for the file.
std::vector<Rgb> second_opinion(const Bytes& file) {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb_bytes;
    // A failed read is recorded but does not stop the function; the list then comes from whatever
    // was delivered, and the caller's comparison still runs.
    EXPECT_TRUE(read_jpeg_rgb(file, width, height, rgb_bytes));
    std::vector<Rgb> out;
    // Written as i + 2 < size because size - 2 would wrap to a huge number for an empty buffer.
    // Only whole triples are taken.
    for (std::size_t i = 0; i + 2 < rgb_bytes.size(); i += 3)
        out.push_back(rgb(rgb_bytes[i], rgb_bytes[i + 1], rgb_bytes[i + 2]));
    return out;
}

// Takes the first part by value and appends to that copy, so the caller's file stays usable for
// the next variant.
Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- Pictures libjpeg reads as red, green, blue -------------------------------

struct DecodeCase {
    // Becomes the test name, so it must be unique and made of letters, digits and underscores.
    const char* name;
    JpegPicture picture;
};

class JpegDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(JpegDecode, WritesBlueGreenRedRowsAsLibjpegDecodesThem) {
    const DecodeCase& c = GetParam();
    const Bytes file = write_jpeg(c.picture);
    // Stops when there is no file to decode, so that a failure to write one is not mistaken for a
    // decoder failure.
    ASSERT_FALSE(file.empty());
    // The sentinel is a value other than 0, so that padding set to zero would be noticed as well.
    const Decoded d = run_decoder(jpeg_decoder(), file, k_sentinel);
    EXPECT_EQ(d.result, 1);
    ASSERT_TRUE(d.decoded);
    EXPECT_EQ(d.width, c.picture.width);
    EXPECT_EQ(d.height, c.picture.height);
    // Equality without tolerance: both sides come from libjpeg, so lossy coding affects them alike
    // and the original samples need not be consulted.
    EXPECT_EQ(d.pixels(), second_opinion(file));
    // Width × 3 bytes a row are written, the row padding never.
    EXPECT_EQ(d.padding(), Bytes(d.padding().size(), k_sentinel));
}

// Sets the two coding choices on a copy: several scans instead of one, and arithmetic instead of
// Huffman coding. The pixels stay the same.
JpegPicture with(JpegPicture p, bool progressive, bool arithmetic) {
    p.progressive = progressive;
    p.arithmetic = arithmetic;
    return p;
}

// None of the widths and heights is a multiple of 8, so the last blocks are only partly used. 17 x
// 9 spills a single column and a single row into further blocks, and its rows of 17 * 3 = 51 bytes
// are not a multiple of 4. Grey, direct RGB, progressive and arithmetic files take different ways
// through libjpeg but must give the same kind of output.
INSTANTIATE_TEST_SUITE_P(
    Cases, JpegDecode,
    ::testing::Values(DecodeCase{"ycbcr_5x3", picture(5, 3)},
                      DecodeCase{"ycbcr_17x9", picture(17, 9)},
                      DecodeCase{"ycbcr_1x1", picture(1, 1)},
                      DecodeCase{"rgb_6x4", picture(6, 4, JpegKind::rgb)},
                      DecodeCase{"grey_5x3", picture(5, 3, JpegKind::grey)},
                      DecodeCase{"grey_1x20", picture(1, 20, JpegKind::grey)},
                      DecodeCase{"progressive_13x7", with(picture(13, 7), true, false)},
                      DecodeCase{"arithmetic_9x9", with(picture(9, 9), false, true)},
                      DecodeCase{"progressive_arithmetic_grey_10x3",
                                 with(picture(10, 3, JpegKind::grey), true, true)}),
    CaseName());

TEST(JpegDecode, GreyIsWidenedToThreeEqualSamples) {
    const JpegPicture p = picture(7, 5, JpegKind::grey);
    const Decoded d = run_decoder(jpeg_decoder(), write_jpeg(p));
    ASSERT_TRUE(d.decoded);
    for (const Rgb c : d.pixels()) {
        // Both upper channels are compared with the low one, which is enough to show that all
        // three are equal.
        EXPECT_EQ(c & 0xFF, (c >> 8) & 0xFF);
        EXPECT_EQ(c & 0xFF, (c >> 16) & 0xFF);
    }
}

// The three channels have different values, so a swapped order cannot go unnoticed as it would
// with grey.
TEST(JpegDecode, RedGreenBlueBecomeBlueGreenRedBytes) {
    JpegPicture p;
    p.width = 8;
    p.height = 8;
    p.quality = 100;
    // Highest quality and full colour resolution keep the coding error small enough for the narrow
    // tolerance below.
    p.subsample = false;
    // One colour for all 64 pixels, so it does not matter which row of the picture comes first in
    // memory.
    for (int i = 0; i < 64; ++i) p.samples.insert(p.samples.end(), {0xC0, 0x80, 0x40});
    const Decoded d = run_decoder(jpeg_decoder(), write_jpeg(p));
    ASSERT_TRUE(d.decoded);
    // Reads raw memory instead of pixels() because the byte order itself is under test: blue 0x40
    // first, then green 0x80 and red 0xC0. The 2 allows for rounding in the colour conversion.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(d.memory[i], (Bytes{0x40, 0x80, 0xC0}[i]), 2) << i;
}

// Adobe writes ink inverted (255: none); four-component files become red,
// green, blue by taking the ink off white.
struct InkCase {
    const char* name;
    // Amounts of ink, 0 for none and 255 for full; the test inverts them when it fills the
    // picture.
    std::vector<std::uint8_t> ink;  // cyan, magenta, yellow, black
    // Each channel is white less its own ink, scaled by what black leaves. For cyan 64 and black
    // 128, red is (255 - 64) * (255 - 128) / 255, about 95, within the tolerance of the 96 given;
    // green and blue are 127.
    Rgb expected;
};

// The parameter is a pair of ink and file kind, so each ink is tried both as plain CMYK and as
// YCCK.
class JpegInk : public ::testing::TestWithParam<std::tuple<InkCase, JpegKind>> {};

TEST_P(JpegInk, FourComponentFilesAreTurnedIntoRedGreenBlue) {
    const auto& [c, kind] = GetParam();
    JpegPicture p;
    p.width = 8;
    p.height = 8;
    p.kind = kind;
    p.quality = 100;
    for (int i = 0; i < 64; ++i) {
        // Stores the inverted amount: full cyan becomes sample 0 and no ink becomes 255.
        for (std::uint8_t ink : c.ink) p.samples.push_back(static_cast<std::uint8_t>(255 - ink));
    }
    const Decoded d = run_decoder(jpeg_decoder(), write_jpeg(p), k_sentinel);
    EXPECT_EQ(d.result, 1);
    ASSERT_TRUE(d.decoded);
    // A tolerance is needed here because the expected colour is calculated, not decoded: coding,
    // the YCCK conversion and rounding each may shift a channel a little.
    EXPECT_LE(max_channel_difference(d.pixels(), std::vector<Rgb>(64, c.expected)), 3);
    EXPECT_EQ(d.padding(), Bytes(d.padding().size(), k_sentinel));
}

// Combine crosses five inks with two kinds into ten tests. The parameter is a tuple without a name
// member, so the names are put together here, for example "cyan_ycck"; the suffix keeps the two
// tests of one ink apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, JpegInk,
    ::testing::Combine(
        ::testing::Values(InkCase{"no_ink", {0, 0, 0, 0}, rgb(255, 255, 255)},
                          InkCase{"cyan", {255, 0, 0, 0}, rgb(0, 255, 255)},
                          InkCase{"magenta_yellow", {0, 255, 255, 0}, rgb(255, 0, 0)},
                          InkCase{"black", {0, 0, 0, 255}, 0},
                          InkCase{"half_black_and_some_cyan", {64, 0, 0, 128}, rgb(96, 127, 127)}),
        ::testing::Values(JpegKind::cmyk, JpegKind::ycck)),
    [](const auto& param_info) {
        return std::string(std::get<0>(param_info.param).name) +
               (std::get<1>(param_info.param) == JpegKind::cmyk ? "_cmyk" : "_ycck");
    });

// ---- What open refuses -------------------------------------------------------

TEST(JpegOpen, RefusesWhatLibjpegCannotReadOrTheOutputCannotHold) {
    // An empty file must be turned down like any other, without reading a first byte.
    EXPECT_EQ(run_decoder(jpeg_decoder(), {}).result, 0);
    // Half a marker: the 0xFF is there but not the byte that says which one.
    EXPECT_EQ(run_decoder(jpeg_decoder(), {0xFF}).result, 0);
    EXPECT_EQ(run_decoder(jpeg_decoder(), {0xFF, 0xD8}).result, 0);  // no frame
    // Start and end of image with nothing between them: valid markers, yet no frame that gives a
    // size.
    EXPECT_EQ(run_decoder(jpeg_decoder(), {0xFF, 0xD8, 0xFF, 0xD9}).result, 0);
    // The beginning of a PNG signature, a file of another format.
    EXPECT_EQ(run_decoder(jpeg_decoder(), {0x89, 'P', 'N', 'G'}).result, 0);
    const Bytes headers = write_jpeg(picture(8, 8));
    // The first 100 bytes of a good file: it starts correctly but breaks off before open has what
    // it needs.
    EXPECT_EQ(run_decoder(jpeg_decoder(), Bytes(headers.begin(), headers.begin() + 100)).result, 0);
    // Two components of no colour space libjpeg knows.
    EXPECT_EQ(run_decoder(jpeg_decoder(), write_jpeg(picture(8, 8, JpegKind::two_channel))).result,
              0);
    // One more than the widest picture accepted, 32767. The file itself is well formed, so the
    // limit belongs to the decoder and not to the format.
    EXPECT_EQ(run_decoder(jpeg_decoder(), write_jpeg(picture(32768, 1, JpegKind::grey))).result, 0);
    // The other side of the limit. It is opened without decoding, which is enough to see the size
    // reported.
    const Decoded widest =
        run_decoder(jpeg_decoder(), write_jpeg(picture(32767, 1, JpegKind::grey)), 0, 0);
    EXPECT_EQ(widest.result, 1);
    EXPECT_EQ(widest.width, 32767);
}

// ---- Damage -------------------------------------------------------------------

TEST(JpegDamage, TruncatedInTheScanKeepsItsSizeAndTheRowsBeforeTheCut) {
    // The two codings lose different things at a cut: a baseline file its lower rows, a
    // progressive one the refinement from its later scans.
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const JpegPicture p = with(picture(64, 48), progressive, false);
        const Bytes file = write_jpeg(p);
        // Taken from the whole file, as the measure for the rows that survive the cut.
        const std::vector<Rgb> whole = second_opinion(file);
        // size() * 3 / 5 multiplies first; 3 / 5 on its own would be 0 in integers. The cut must
        // fall behind the headers, or the open would fail instead of the scan.
        const Decoded d =
            run_decoder(jpeg_decoder(), Bytes(file.begin(), file.begin() + file.size() * 3 / 5));
        // A cut within the scan is no refusal: the load succeeds with the full size and the loss
        // shows only in the warning.
        EXPECT_EQ(d.result, 1);
        ASSERT_TRUE(d.decoded);
        EXPECT_EQ(d.width, 64);
        EXPECT_EQ(d.height, 48);
        // One warning says where the data end.
        ASSERT_EQ(d.warnings.lines().size(), 1u);
        // Bound only after the count has been asserted, since element 0 does not exist in an empty
        // list.
        const std::string& w = d.warnings.lines()[0];
        // rfind with position 0 can match only at the beginning, so this tests for a prefix. The
        // row or scan number that follows is left open because it depends on how the file was
        // compressed.
        EXPECT_EQ(w.rfind(progressive ? "image data end in scan " : "image data end after row ", 0),
                  0u)
            << w;
        EXPECT_NE(w.find(progressive ? "; the detail of the scans after it is missing"
                                     : " of 48; the rest is grey"),
                  std::string::npos)
            << w;
        // Left out for progressive files: after a cut any row may still lack detail, so none is
        // sure to equal the whole picture.
        if (!progressive) {
            // The first row of blocks lies wholly before the cut.
            const std::vector<Rgb> got = d.pixels();
            // 64 * 8 = 512 pixels, the top eight rows.
            EXPECT_TRUE(std::equal(got.begin(), got.begin() + 64 * 8, whole.begin()));
        }
    }
}

// A frame header that claims more rows than the scan holds: the scan's data
// end at the end-of-image marker, which one warning reports.
TEST(JpegDamage, AScanEndingBeforeItsLastRowIsReported) {
    // A grey picture has one component, so the single scan holds its blocks in plain order from
    // top to bottom.
    Bytes file = write_jpeg(picture(16, 16, JpegKind::grey));
    // Starts behind the two bytes of the start-of-image marker. The bound keeps the header bytes
    // up to i + 8 inside the file.
    for (std::size_t i = 2; i + 8 < file.size(); ++i) {
        // 0xFF 0xC0 opens a baseline frame header. Two length bytes and one for precision follow,
        // which puts the height at i + 5 and i + 6, high byte first.
        if (file[i] == 0xFF && file[i + 1] == 0xC0) {
            file[i + 6] = 64;  // the height's low byte: 16 becomes 64
            // Only the first match is changed; later bytes that happen to look the same are left
            // alone.
            break;
        }
    }
    const Decoded d = run_decoder(jpeg_decoder(), file);
    ASSERT_TRUE(d.decoded);
    // Shows that the patch took effect; the picture keeps the size its header claims although only
    // 16 rows have data.
    EXPECT_EQ(d.height, 64);
    EXPECT_EQ(d.warnings.lines(),
              (std::vector<std::string>{"image data end after row 16 of 64; the rest is grey"}));
}

TEST(JpegDamage, DataAfterTheEndOfImageChangeNothing) {
    const Bytes file = write_jpeg(picture(9, 9));
    const Decoded clean = run_decoder(jpeg_decoder(), file);
    // A long tail without any marker in it, 5000 bytes of the same value.
    const Decoded extra = run_decoder(jpeg_decoder(), join(file, Bytes(5000, 0x5A)));
    // A tail that looks like the start of another picture: a start-of-image marker and a frame
    // header too short to be valid. Reading on into it would raise an error or change the size.
    const Decoded markers =
        run_decoder(jpeg_decoder(), join(file, {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x02, 0xFF}));
    // All three must have decoded before their memory is compared; otherwise two empty buffers
    // could count as equal.
    ASSERT_TRUE(clean.decoded && extra.decoded && markers.decoded);
    EXPECT_TRUE(clean.warnings.empty() && extra.warnings.empty() && markers.warnings.empty());
    // Compares the raw output and not only the pixels, so row padding is covered too.
    EXPECT_EQ(extra.memory, clean.memory);
    EXPECT_EQ(markers.memory, clean.memory);
}

// A second frame header after the scan is an error that libjpeg raises only
// when decode reads on to the end of the image: the rows stay, the load holds.
TEST(JpegDamage, AnErrorDuringDecodeKeepsTheRowsWritten) {
    Bytes file = write_jpeg(picture(16, 16));
    // Must be read before the file is altered, since this is the intact picture the result is held
    // against.
    const std::vector<Rgb> whole = second_opinion(file);
    file.resize(file.size() - 2);  // drop the end-of-image marker
    // A complete baseline frame header for a 16 x 16 grey picture: length 0x000B = 11, precision
    // 8, height and width 0x0010, then one component. It is well formed, so the error comes from
    // its place in the file and not from its contents.
    const Bytes second_frame = {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x10,
                                0x00, 0x10, 0x01, 0x01, 0x11, 0x00};
    const Decoded d = run_decoder(jpeg_decoder(), join(file, second_frame));
    EXPECT_EQ(d.result, 1);
    ASSERT_TRUE(d.decoded);
    // All the pixels match the intact file, so the late error costs no row.
    EXPECT_EQ(d.pixels(), whole);
}

// A scan can take few bytes in the file and still cost a pass over the whole picture, so a small
// file can demand a great deal of work. The test fixes that 100 repeats pass and 5000 do not,
// without naming the exact limit.
TEST(JpegDamage, TensOfScansDecodeAndThousandsAreStopped) {
    const Bytes file = write_jpeg(with(picture(64, 64), true, false));
    // Makes sure the file really is split into scans, so that repeating the last one gives the
    // intended structure.
    ASSERT_GE(scans_of(file).size(), 6u);
    const Decoded some = run_decoder(jpeg_decoder(), with_repeated_last_scan(file, 100), 0, 0);
    EXPECT_EQ(some.result, 1);
    // Refused although only an open is asked for, so the scans are judged before any decoding.
    const Decoded bomb = run_decoder(jpeg_decoder(), with_repeated_last_scan(file, 5000), 0, 0);
    EXPECT_EQ(bomb.result, 0);
}

// The first file is opened and then abandoned. The second differs in width, height and kind, so
// anything left over from the first would show in the reported size or make the decode fail.
TEST(JpegOpen, AnOpenAfterAnUndecodedOneStartsAfresh) {
    EXPECT_EQ(run_decoder(jpeg_decoder(), write_jpeg(picture(30, 20)), 0, 0).result,
              1);  // opened only
    // Goes through the full decode this time, not just the open.
    const Decoded d = run_decoder(jpeg_decoder(), write_jpeg(picture(3, 7, JpegKind::grey)));
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.width, 3);
    EXPECT_EQ(d.height, 7);
}

// ---- The corpus ---------------------------------------------------------------

struct CorpusCase {
    const char* name;
    // Path below the corpus folder "jpeg/"; the reference is given in the same way.
    const char* file;
    const char* reference;  // a rendering by another decoder, or "" for none
    // Used only when there is a reference. Decoders round differently, so the allowance is set
    // file by file.
    int tolerance;          // largest difference of a channel from the reference
    // When false, a result of 0 is the whole test and the remaining fields are not used.
    bool accepted;
};

class JpegCorpus : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(JpegCorpus, DecodesLikeLibjpegAndTheReference) {
    const CorpusCase& c = GetParam();
    const auto path = corpus_file(std::string("jpeg/") + c.file);
    // The skip is decided before anything is read.
    if (path.empty()) GTEST_SKIP() << "no corpus";
    const Bytes file = testing_support::read_bytes(path.string());
    const Decoded d = run_decoder(jpeg_decoder(), file);
    EXPECT_EQ(d.result, c.accepted ? 1 : 0);
    // Nothing was decoded, so there are no pixels to compare.
    if (!c.accepted) return;
    ASSERT_TRUE(d.decoded);
    // libjpeg's own memory source gives the same pixels (it does not turn
    // four-component files into red, green, blue).
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> plain;
    // A plain condition and not an expectation: for four-component files this reading gives no
    // red, green, blue to compare with, and such a file is judged by its reference alone.
    if (read_jpeg_rgb(file, width, height, plain)) {
        std::vector<Rgb> expected;
        for (std::size_t i = 0; i + 2 < plain.size(); i += 3)
            expected.push_back(rgb(plain[i], plain[i + 1], plain[i + 2]));
        EXPECT_EQ(d.pixels(), expected);
    }
    // Files without a rendering end here, having been compared with libjpeg only.
    if (std::string(c.reference).empty()) return;
    testing_support::RgbaImage reference;
    ASSERT_TRUE(testing_support::read_png_rgba(
        corpus_file(std::string("jpeg/") + c.reference).string(), reference));
    // The sizes must be equal, as the comparison below pairs the pixels by their place in two flat
    // lists.
    ASSERT_EQ(d.width, reference.width);
    ASSERT_EQ(d.height, reference.height);
    std::vector<Rgb> expected;
    for (int y = 0; y < reference.height; ++y)
        for (int x = 0; x < reference.width; ++x) expected.push_back(reference.rgb(x, y));
    // A single figure for the whole picture: the worst channel of the worst pixel. A failure
    // therefore prints how far the tolerance was missed.
    const int difference = max_channel_difference(d.pixels(), expected);
    EXPECT_LE(difference, c.tolerance);
}

// Baseline and progressive versions of video_001 share one reference, so they must agree with it
// equally well. Refused files include lossless and twelve-bit coding, a PNG under a JPEG name, and
// headers with missing parts or impossible sizes. Damage alone is no ground for refusal: among the
// crash files dc_predictor_overflow, subtract_with_overflow and multiple_ff_before_eoi are
// expected to decode. The tolerance in a row without a reference has no effect.
INSTANTIATE_TEST_SUITE_P(
    Files, JpegCorpus,
    ::testing::Values(
        CorpusCase{"video_001", "go-image-jpeg/video-001.jpeg",
                   "go-image-jpeg/reference/video-001.png", 6, true},
        CorpusCase{"video_001_progressive", "go-image-jpeg/video-001.progressive.jpeg",
                   "go-image-jpeg/reference/video-001.png", 6, true},
        CorpusCase{"video_001_q50_410", "go-image-jpeg/video-001.q50.410.jpeg", "", 0, true},
        CorpusCase{"video_001_q50_411", "go-image-jpeg/video-001.q50.411.jpeg", "", 0, true},
        CorpusCase{"video_001_q50_420", "go-image-jpeg/video-001.q50.420.jpeg", "", 0, true},
        CorpusCase{"video_001_q50_422", "go-image-jpeg/video-001.q50.422.jpeg", "", 0, true},
        CorpusCase{"video_001_q50_440", "go-image-jpeg/video-001.q50.440.jpeg", "", 0, true},
        CorpusCase{"video_001_q50_444", "go-image-jpeg/video-001.q50.444.jpeg", "", 0, true},
        CorpusCase{"video_001_rgb", "go-image-jpeg/video-001.rgb.jpeg", "", 0, true},
        CorpusCase{"video_001_cmyk", "go-image-jpeg/video-001.cmyk.jpeg",
                   "go-image-jpeg/reference/video-001.cmyk.png", 2, true},
        CorpusCase{"video_005_gray", "go-image-jpeg/video-005.gray.jpeg",
                   "go-image-jpeg/reference/video-005.gray.png", 8, true},
        CorpusCase{"video_005_gray_q50", "go-image-jpeg/video-005.gray.q50.jpeg", "", 0, true},
        CorpusCase{"qtables_16bit", "jpeg-decoder/reftest/16bit-qtables.jpg",
                   "jpeg-decoder/reftest/16bit-qtables.png", 1, true},
        CorpusCase{"blank_800x280", "jpeg-decoder/reftest/blank_800x280.jpg",
                   "jpeg-decoder/reftest/blank_800x280.png", 1, true},
        CorpusCase{"extraneous_data", "jpeg-decoder/reftest/extraneous-data.jpg",
                   "jpeg-decoder/reftest/extraneous-data.png", 1, true},
        CorpusCase{"grayscale_16x24", "jpeg-decoder/reftest/grayscale_16x24_sampling2x2.jpg", "", 1,
                   true},
        CorpusCase{"grayscale_24x16", "jpeg-decoder/reftest/grayscale_24x16_sampling2x2.jpg", "", 1,
                   true},
        CorpusCase{"grayscale_large", "jpeg-decoder/reftest/grayscale_large.jpg",
                   "jpeg-decoder/reftest/grayscale_large.png", 1, true},
        CorpusCase{"grayscale_long", "jpeg-decoder/reftest/grayscale_long.jpg",
                   "jpeg-decoder/reftest/grayscale_long.png", 1, true},
        CorpusCase{"grayscale_square", "jpeg-decoder/reftest/grayscale_square.jpg",
                   "jpeg-decoder/reftest/grayscale_square.png", 1, true},
        CorpusCase{"mjpeg", "jpeg-decoder/reftest/mjpeg.jpg", "jpeg-decoder/reftest/mjpeg.png", 4,
                   true},
        CorpusCase{"non_interleaved_mcu", "jpeg-decoder/reftest/non-interleaved-mcu.jpg",
                   "jpeg-decoder/reftest/non-interleaved-mcu.png", 1, true},
        CorpusCase{"partial_progressive", "jpeg-decoder/reftest/partial_progressive.jpg",
                   "jpeg-decoder/reftest/partial_progressive.png", 1, true},
        CorpusCase{"progressive_missing_ac", "jpeg-decoder/reftest/progressive-missing-ac.jpg",
                   "jpeg-decoder/reftest/progressive-missing-ac.png", 1, true},
        CorpusCase{"progressive_missing_dc", "jpeg-decoder/reftest/progressive-missing-dc.jpg",
                   "jpeg-decoder/reftest/progressive-missing-dc.png", 1, true},
        CorpusCase{"progressive3", "jpeg-decoder/reftest/progressive3.jpg",
                   "jpeg-decoder/reftest/progressive3.png", 3, true},
        CorpusCase{"restarts", "jpeg-decoder/reftest/restarts.jpg",
                   "jpeg-decoder/reftest/restarts.png", 3, true},
        CorpusCase{"rgb", "jpeg-decoder/reftest/rgb.jpg", "jpeg-decoder/reftest/rgb.png", 2, true},
        CorpusCase{"ycck", "jpeg-decoder/reftest/ycck.jpg", "jpeg-decoder/reftest/ycck.png", 4,
                   true},
        CorpusCase{"lossless", "jpeg-decoder/reftest/lossless/jpeg_lossless_sel1.jpg", "", 0,
                   false},
        CorpusCase{"mozilla_cmyk_1", "jpeg-decoder/reftest/mozilla/jpg-cmyk-1.jpg",
                   "jpeg-decoder/reftest/mozilla/jpg-cmyk-1.png", 2, true},
        CorpusCase{"mozilla_cmyk_2", "jpeg-decoder/reftest/mozilla/jpg-cmyk-2.jpg",
                   "jpeg-decoder/reftest/mozilla/jpg-cmyk-2.png", 2, true},
        CorpusCase{"mozilla_gray", "jpeg-decoder/reftest/mozilla/jpg-gray.jpg",
                   "jpeg-decoder/reftest/mozilla/jpg-gray.png", 1, true},
        CorpusCase{"mozilla_progressive", "jpeg-decoder/reftest/mozilla/jpg-progressive.jpg",
                   "jpeg-decoder/reftest/mozilla/jpg-progressive.png", 1, true},
        CorpusCase{"mozilla_size_1", "jpeg-decoder/reftest/mozilla/jpg-size-1x1.jpg",
                   "jpeg-decoder/reftest/mozilla/jpg-size-1x1.png", 1, true},
        CorpusCase{"mozilla_size_2", "jpeg-decoder/reftest/mozilla/jpg-size-2x2.jpg",
                   "jpeg-decoder/reftest/mozilla/jpg-size-2x2.png", 1, true},
        CorpusCase{"mozilla_size_3", "jpeg-decoder/reftest/mozilla/jpg-size-3x3.jpg",
                   "jpeg-decoder/reftest/mozilla/jpg-size-3x3.png", 1, true},
        CorpusCase{"mozilla_size_4", "jpeg-decoder/reftest/mozilla/jpg-size-4x4.jpg",
                   "jpeg-decoder/reftest/mozilla/jpg-size-4x4.png", 1, true},
        CorpusCase{"mozilla_size_5", "jpeg-decoder/reftest/mozilla/jpg-size-5x5.jpg",
                   "jpeg-decoder/reftest/mozilla/jpg-size-5x5.png", 1, true},
        CorpusCase{"mozilla_size_6_is_png", "jpeg-decoder/reftest/mozilla/jpg-size-6x6.jpg", "", 0,
                   false},
        CorpusCase{"mozilla_size_7", "jpeg-decoder/reftest/mozilla/jpg-size-7x7.jpg",
                   "jpeg-decoder/reftest/mozilla/jpg-size-7x7.png", 1, true},
        CorpusCase{"mozilla_size_8", "jpeg-decoder/reftest/mozilla/jpg-size-8x8.jpg",
                   "jpeg-decoder/reftest/mozilla/jpg-size-8x8.png", 1, true},
        CorpusCase{"mozilla_size_9", "jpeg-decoder/reftest/mozilla/jpg-size-9x9.jpg",
                   "jpeg-decoder/reftest/mozilla/jpg-size-9x9.png", 1, true},
        CorpusCase{"mozilla_size_15", "jpeg-decoder/reftest/mozilla/jpg-size-15x15.jpg",
                   "jpeg-decoder/reftest/mozilla/jpg-size-15x15.png", 1, true},
        CorpusCase{"mozilla_size_16", "jpeg-decoder/reftest/mozilla/jpg-size-16x16.jpg",
                   "jpeg-decoder/reftest/mozilla/jpg-size-16x16.png", 1, true},
        CorpusCase{"mozilla_size_17", "jpeg-decoder/reftest/mozilla/jpg-size-17x17.jpg",
                   "jpeg-decoder/reftest/mozilla/jpg-size-17x17.png", 1, true},
        CorpusCase{"mozilla_size_31", "jpeg-decoder/reftest/mozilla/jpg-size-31x31.jpg",
                   "jpeg-decoder/reftest/mozilla/jpg-size-31x31.png", 1, true},
        CorpusCase{"mozilla_size_32", "jpeg-decoder/reftest/mozilla/jpg-size-32x32.jpg",
                   "jpeg-decoder/reftest/mozilla/jpg-size-32x32.png", 1, true},
        CorpusCase{"mozilla_size_33", "jpeg-decoder/reftest/mozilla/jpg-size-33x33.jpg",
                   "jpeg-decoder/reftest/mozilla/jpg-size-33x33.png", 1, true},
        CorpusCase{"mozilla_srgb_icc", "jpeg-decoder/reftest/mozilla/jpg-srgb-icc.jpg",
                   "jpeg-decoder/reftest/mozilla/jpg-srgb-icc.png", 1, true},
        CorpusCase{"testorig", "libjpeg-turbo/testorig.jpg", "", 0, true},
        CorpusCase{"testimgint", "libjpeg-turbo/testimgint.jpg", "", 0, true},
        CorpusCase{"testimgari", "libjpeg-turbo/testimgari.jpg", "", 0, true},
        CorpusCase{"twelve_bit", "libjpeg-turbo/monkey12.jpg", "", 0, false},
        CorpusCase{"crash_empty", "jpeg-decoder/crashtest/empty.jpg", "", 0, false},
        CorpusCase{"crash_missing_frame", "jpeg-decoder/crashtest/missing-frame-image-1410.jpg", "",
                   0, false},
        CorpusCase{"crash_missing_sof", "jpeg-decoder/crashtest/missing-sof.jpg", "", 0, false},
        CorpusCase{"crash_missing_sos", "jpeg-decoder/crashtest/missing-sos.jpg", "", 0, false},
        CorpusCase{"crash_null_height", "jpeg-decoder/crashtest/null_height.jpg", "", 0, false},
        CorpusCase{"crash_invalid_dimensions", "jpeg-decoder/crashtest/invalid-dimensions.jpg", "",
                   0, false},
        CorpusCase{"crash_max_size", "jpeg-decoder/crashtest/max_size.jpg", "", 0, false},
        CorpusCase{"crash_invalid_prediction_shift",
                   "jpeg-decoder/crashtest/invalid-prediction-shift.jpg", "", 0, false},
        CorpusCase{"crash_dc_predictor_overflow",
                   "jpeg-decoder/crashtest/dc-predictor-overflow.jpg", "", 0, true},
        CorpusCase{"crash_derive_huffman_codes_overflow",
                   "jpeg-decoder/crashtest/derive-huffman-codes-overflow.jpg", "", 0, false},
        CorpusCase{"crash_subtract_with_overflow",
                   "jpeg-decoder/crashtest/subtract-with-overflow.jpg", "", 0, true},
        CorpusCase{"crash_multiple_ff_before_eoi",
                   "jpeg-decoder/crashtest/multiple-0xff-before-eoi.jpg", "", 0, true}),
    CaseName());

// Arithmetic coding of the same coefficients gives the same picture.
TEST(JpegCorpusPairs, ArithmeticAndHuffmanCodingDecodeAlike) {
    const auto huffman = corpus_file("jpeg/libjpeg-turbo/testimgint.jpg");
    // Only the first of the two files is looked for; the second is taken to be there whenever the
    // corpus is.
    if (huffman.empty()) GTEST_SKIP() << "no corpus";
    const Decoded a = run_decoder(jpeg_decoder(), testing_support::read_bytes(huffman.string()));
    const Decoded b = run_decoder(
        jpeg_decoder(),
        testing_support::read_bytes(corpus_file("jpeg/libjpeg-turbo/testimgari.jpg").string()));
    // Required before comparing, because two failed decodes could hold equal, empty memory.
    ASSERT_TRUE(a.decoded && b.decoded);
    // The known size guards against both files being read wrongly in the same way.
    EXPECT_EQ(a.width, 227);
    EXPECT_EQ(a.height, 149);
    // Byte for byte and without tolerance: the two codings pack the coefficients without loss, so
    // everything after unpacking must be identical.
    EXPECT_EQ(a.memory, b.memory);
}

}  // namespace
}  // namespace decoder_tests
