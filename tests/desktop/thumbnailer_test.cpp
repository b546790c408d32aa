// SPDX-License-Identifier: GPL-3.0-or-later
// kpal-thumbnail as a file manager runs it: KPAL files made here, PNG files
// read back, sizes and pixels against the picture sampled at pixel centres.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "format-cpp/kpal.hpp"
#include "format-cpp/writer.hpp"
#include "tests/support/png_reference.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_helpers.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::read_bytes;
using testing_support::RgbaImage;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_bytes;

using testing_support::CaseName;

using testing_support::VectorSink;

// Runs the kpal-thumbnail program as a child process and judges it by its exit code, its output
// streams and the files it leaves behind. TestPicture supplies both the input bytes and the
// colours to expect, and centre_sample picks the source pixel for a thumbnail pixel, so expected
// images are computed here rather than stored. Exit code 0 means a thumbnail or an answer on
// stdout, also when a warning about missing pixels goes to stderr; 1 means trouble with a file, 2
// a refused command line. Tests that need a working directory, a wrapper program or another time
// limit call run_program directly instead of thumbnail.
testing_support::ProgramResult thumbnail(const std::vector<std::string>& args,
                                         int timeout_seconds = 60) {
    return run_program(KPAL_THUMBNAILER_PATH, args, {}, timeout_seconds);
}

// A picture in which neighbouring pixels differ, so that a sample taken one
// pixel off shows: index (x + 3y) mod 256 of a palette of 256 distinct colours.
struct TestPicture {
    int width = 0;
    int height = 0;
    std::vector<format::Rgb> palette;
    Bytes indices;  // pixel order: bottom row first

    TestPicture(int w, int h) : width(w), height(h) {
        // The first component is i itself, which alone makes all 256 colours distinct; the other
        // two vary as well, so that swapped channels show. The last one wraps: i = 7 gives 259 mod
        // 256 = 3.
        for (int i = 0; i < 256; ++i) {
            palette.push_back(format::palette_colour(static_cast<std::uint8_t>(i),
                                                     static_cast<std::uint8_t>(255 - i),
                                                     static_cast<std::uint8_t>(i * 37)));
        }
        // Here y counts from the top, so starting at h - 1 stores the bottom row first. The cast
        // does the mod 256: x = 10, y = 90 gives 280, stored as 24.
        for (int y = h - 1; y >= 0; --y) {
            for (int x = 0; x < w; ++x) indices.push_back(static_cast<std::uint8_t>(x + 3 * y));
        }
    }
    // Takes y from the top, as the PNG does, and turns it into the bottom-up storage order. In a 5
    // x 3 picture (1, 0) is entry 2 * 5 + 1 = 11, in the last stored row. There is no range check,
    // so callers must pass coordinates inside the picture.
    format::Rgb colour(int x, int y) const {
        return palette[indices[static_cast<std::size_t>(height - 1 - y) * width + x]];
    }
    Bytes file() const {
        VectorSink sink;
        format::write_kpal(sink, width, height, palette, indices);
        return sink.bytes;
    }
};

// The source pixel under the centre of output pixel i of `out` showing `in`.
int centre_sample(int i, int out, int in) {
    // Adding 0.5 makes the arithmetic floating point, so nothing is truncated before the floor.
    // For 300 pixels shown as 16, i = 0 gives 9.375, so 9, and i = 15 gives 290.6, so 290. With
    // out equal to in the result is i itself.
    return static_cast<int>(std::floor((i + 0.5) * in / out));
}

// The box is a square of side box. A picture that fits keeps its size; otherwise the longer side
// becomes box and the shorter one is scaled by the same factor, rounded to nearest and held at 1
// or more. For example 7 x 4 in a box of 5 gives 4 * 5 / 7 = 2.86, so 5 x 3.
struct ScaleCase {
    const char* name;
    int width;
    int height;
    int box;
    int expected_width;
    int expected_height;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in its
// messages instead of a dump of the struct's bytes. It has to stay in the namespace of the type.
void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

class ThumbnailScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ThumbnailScale, FitsTheBoxAndSamplesPixelCentres) {
    const ScaleCase& c = GetParam();
    TempDir dir;
    const TestPicture picture(c.width, c.height);
    write_bytes(dir.file("in.kpal"), picture.file());
    const auto r = thumbnail({dir.file("in.kpal"), dir.file("out.png"), std::to_string(c.box)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // A complete picture must give no warning; an exit code of 0 alone would not show one, since a
    // file that ends early also exits with 0.
    EXPECT_EQ(r.err, "");

    RgbaImage png;
    ASSERT_TRUE(testing_support::read_png_rgba(dir.file("out.png"), png));
    // A wrong size has to end the test here: the loops take their bounds and their scale from the
    // PNG, so they would otherwise compare against the wrong source pixels.
    ASSERT_EQ(png.width, c.expected_width);
    ASSERT_EQ(png.height, c.expected_height);
    for (int y = 0; y < png.height; ++y) {
        for (int x = 0; x < png.width; ++x) {
            const int sx = centre_sample(x, png.width, c.width);
            const int sy = centre_sample(y, png.height, c.height);
            ASSERT_EQ(png.rgb(x, y), picture.colour(sx, sy)) << "at " << x << ", " << y;
            // The buffer holds four bytes per pixel with alpha last, hence the + 3; the thumbnail
            // must be opaque everywhere.
            ASSERT_EQ(png.rgba[(static_cast<std::size_t>(y) * png.width + x) * 4 + 3], 255);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ThumbnailScale,
    ::testing::Values(ScaleCase{"fits_keeps_its_size", 5, 3, 8, 5, 3},
                      ScaleCase{"exactly_the_box", 8, 8, 8, 8, 8},
                      ScaleCase{"huge_box_never_scales_up", 3, 2, 1000000, 3, 2},
                      ScaleCase{"landscape_halved", 8, 4, 4, 4, 2},
                      ScaleCase{"landscape_shorter_side_rounds_down", 7, 5, 3, 3, 2},
                      ScaleCase{"portrait_shorter_side_rounds_down", 5, 7, 3, 2, 3},
                      ScaleCase{"shorter_side_rounds_up", 7, 4, 5, 5, 3},
                      ScaleCase{"one_pixel_high_line", 300, 1, 16, 16, 1},
                      ScaleCase{"one_pixel_wide_line", 1, 300, 16, 1, 16},
                      ScaleCase{"shorter_side_keeps_one_pixel", 300, 2, 16, 16, 1},
                      ScaleCase{"box_of_one_pixel", 9, 9, 1, 1, 1},
                      ScaleCase{"normal_thumbnail_size", 400, 300, 128, 128, 96}),
    CaseName{});

TEST(Thumbnailer, MissingPixelsAndUndefinedIndicesAreBlack) {
    // 4 x 4, two palette entries; run-length pairs (4, 0) (1, 1) (1, 7), then
    // the data end: the bottom row is colour 0, the next row starts with
    // colour 1 and an index the palette does not define; the rest is missing.
    constexpr format::Rgb k_a = 0x336699, k_b = 0x00FF00;
    // Bytes 4 to 7 are width and height, low byte first, and byte 8 is the encoding. The 22 equals
    // these 16 bytes plus two palette entries of 3, and the 6 equals the three pairs of two bytes
    // added below, so changing the palette or the pairs means changing these numbers too.
    Bytes file = {'L', 'A', 'P', 'K', 4, 0, 4, 0, 1, 22, 0, 6, 0, 0, 0, 2};
    // The order of the list sets the indices: k_a becomes colour 0 and k_b colour 1.
    for (format::Rgb colour : {k_a, k_b}) {
        for (std::uint8_t byte : format::palette_bytes(colour)) file.push_back(byte);
    }
    for (std::uint8_t byte : {4, 0, 1, 1, 1, 7}) file.push_back(byte);
    TempDir dir;
    write_bytes(dir.file("short.kpal"), file);
    const auto r = thumbnail({dir.file("short.kpal"), dir.file("out.png"), "128"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The whole of stderr is compared, so the undefined index 7 must not cause a second message of
    // its own.
    EXPECT_EQ(r.err, "kpal-thumbnail: " + dir.file("short.kpal") +
                         ": pixel data end early; the missing pixels are black\n");

    RgbaImage png;
    ASSERT_TRUE(testing_support::read_png_rgba(dir.file("out.png"), png));
    ASSERT_EQ(png.width, 4);
    ASSERT_EQ(png.height, 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // The PNG has its top row first, so the bottom row of the picture is y = 3. The single
            // pixel of index 1 lands at (0, 2); its neighbour (1, 2) has the undefined index and
            // is black like the missing pixels.
            const format::Rgb expected = y == 3 ? k_a : (y == 2 && x == 0 ? k_b : 0);
            EXPECT_EQ(png.rgb(x, y), expected) << "at " << x << ", " << y;
        }
    }
}

// A file cut short in its pixel data, at a size that is scaled down: the
// pixels sampled from what the data give, black where they end, also within
// a row.
struct CutCase {
    const char* name;
    std::size_t pixels;  // of the raw data kept, in file order
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class ThumbnailCutShort : public ::testing::TestWithParam<CutCase> {};

TEST_P(ThumbnailCutShort, ScaledWithTheMissingPixelsBlack) {
    const CutCase& c = GetParam();
    constexpr int k_width = 40, k_height = 30;
    const TestPicture picture(k_width, k_height);
    Bytes file = picture.file();
    // The cut below counts one byte per pixel, which holds only for raw data. If the writer chose
    // run lengths for this picture, c.pixels would no longer say where the picture ends.
    ASSERT_EQ(file[8], format::k_raw);
    // Keeps the header, the full palette of 256 entries of 3 bytes and the first c.pixels indices.
    // The cases stay below 40 * 30 = 1200, so this only ever shortens the file.
    file.resize(format::k_header_size + 3 * 256 + c.pixels);
    TempDir dir;
    write_bytes(dir.file("short.kpal"), file);
    const auto r = thumbnail({dir.file("short.kpal"), dir.file("out.png"), "10"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("the missing pixels are black"), std::string::npos) << r.err;

    RgbaImage png;
    ASSERT_TRUE(testing_support::read_png_rgba(dir.file("out.png"), png));
    ASSERT_EQ(png.width, 10);
    // 30 * 10 / 40 is 7.5, so this also pins that an exact half rounds up.
    ASSERT_EQ(png.height, 8);
    for (int y = 0; y < png.height; ++y) {
        for (int x = 0; x < png.width; ++x) {
            const int sx = centre_sample(x, png.width, k_width);
            const int sy = centre_sample(y, png.height, k_height);
            // The position of the sampled pixel in the bottom-up data, to be compared with the
            // number of pixels kept. With 40 * 13 = 520 kept, thumbnail row 5 samples source row
            // 20, which starts at 9 * 40 = 360 and is coloured; row 4 samples source row 16, which
            // starts at 13 * 40 = 520 and is black.
            const std::size_t in_file_order =
                static_cast<std::size_t>(k_height - 1 - sy) * k_width + sx;
            const format::Rgb expected = in_file_order < c.pixels ? picture.colour(sx, sy) : 0;
            ASSERT_EQ(png.rgb(x, y), expected) << "at " << x << ", " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, ThumbnailCutShort,
                         ::testing::Values(CutCase{"no_pixel_data", 0},
                                           CutCase{"inside_the_bottom_row", 17},
                                           CutCase{"after_whole_rows", 40 * 13},
                                           CutCase{"inside_a_row_half_way_up", 40 * 15 + 23},
                                           CutCase{"one_pixel_short", 40 * 30 - 1}),
                         CaseName{});

// What a file declares costs the thumbnailer nothing beyond the thumbnail and
// one row: the 21-byte file of the largest picture, in one pair of count 0 or
// cut short after a pair, is thumbnailed in a few MB.
struct DeclaredCase {
    const char* name;
    std::uint8_t count;  // of the one pair
    format::Rgb colour;  // of the thumbnail, everywhere
    // Whether a message on stderr is expected. A single pair of count 0 is expected to colour the
    // whole picture and to count as complete, so that case must stay silent.
    bool cut_short;
};

void PrintTo(const DeclaredCase& c, std::ostream* os) { *os << c.name; }

class ThumbnailDeclaredSize : public ::testing::TestWithParam<DeclaredCase> {};

TEST_P(ThumbnailDeclaredSize, CostsTheThumbnailAndOneRow) {
    const DeclaredCase& c = GetParam();
    // 0xFF, 0x7F is 32767, low byte first, for both sides: about 1.07 thousand million pixels
    // declared. The 19 is these 16 bytes plus one palette entry of 3, and the 2 is the length of
    // the one pair that follows.
    Bytes file = {'L', 'A', 'P', 'K', 0xFF, 0x7F, 0xFF, 0x7F, 1, 19, 0, 2, 0, 0, 0, 1};
    for (std::uint8_t byte : format::palette_bytes(0x3264C8)) file.push_back(byte);
    file.insert(file.end(), {c.count, 0});
    ASSERT_EQ(file.size(), 21u);
    TempDir dir;
    write_bytes(dir.file("largest.kpal"), file);
    const std::string report = dir.file("peak");
    // The measuring program starts the thumbnailer and writes the peak to the report file. The
    // checks below read its exit code and stderr as those of the thumbnailer.
    const auto r = run_program(
        KPAL_MEASURE_PEAK_PATH,
        {report, "0", KPAL_THUMBNAILER_PATH, dir.file("largest.kpal"), dir.file("out.png"), "256"},
        {}, 60);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.empty(), !c.cut_short) << r.err;
    // If the report cannot be opened the value stays -1, and if it holds no number the extraction
    // stores 0; the check for a value above 0 catches both, which would otherwise pass the upper
    // limit.
    long peak_kib = -1;
    std::ifstream(report) >> peak_kib;
    ASSERT_GT(peak_kib, 0);
    RecordProperty("peak_kib", std::to_string(peak_kib));
    // Also under the sanitizers (about 12 MB there).
    EXPECT_LT(peak_kib, 64 * 1024) << "peak resident memory in KiB";

    RgbaImage png;
    ASSERT_TRUE(testing_support::read_png_rgba(dir.file("out.png"), png));
    ASSERT_EQ(png.width, 256);
    ASSERT_EQ(png.height, 256);
    // The lowest thumbnail row samples source row 32703, that is 255.5 * 32767 / 256 rounded down,
    // 63 rows above the bottom one. This is why the five pixels painted in the cut-short case
    // appear nowhere.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) ASSERT_EQ(png.rgb(x, y), c.colour) << "at " << x << ", " << y;
}

INSTANTIATE_TEST_SUITE_P(Files, ThumbnailDeclaredSize,
                         ::testing::Values(DeclaredCase{"one_pair_of_count_0", 0, 0x3264C8, false},
                                           // The pair paints 5 pixels of the bottom row, which no
                                           // thumbnail pixel samples.
                                           DeclaredCase{"cut_short_after_one_pair", 5, 0, true}),
                         CaseName{});

// What a failing run must leave: exit code, the start of its one stderr line,
// and the earlier output file as it was.
struct FailureCase {
    const char* name;
    Bytes input;  // written to in.kpal unless empty
    bool input_is_folder;
    // May name a folder that does not exist; the test then writes no earlier file and has none to
    // compare afterwards.
    const char* output;  // file name in the test folder
    const char* size;
    int exit_code;
    // The first word also tells which file the message is about: a reason starting with "cannot"
    // is looked for with the output's name, any other with the input's. A new case has to fit this
    // rule.
    const char* reason;  // expected after "kpal-thumbnail: <file>: "
};

// A small valid file, shared by the tests below as the input that gives no cause for failure
// itself, and as the base that with_size alters.
const Bytes k_tiny = TestPicture(2, 2).file();

// Overwrites the two sizes in a copy of k_tiny, low byte first, and leaves palette and pixel data
// as they were for 2 x 2. A negative size is stored in two's complement: -1 becomes 0xFF 0xFF.
Bytes with_size(std::int16_t width, std::int16_t height) {
    Bytes b = k_tiny;
    b[4] = static_cast<std::uint8_t>(width);
    b[5] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(width) >> 8);
    b[6] = static_cast<std::uint8_t>(height);
    b[7] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(height) >> 8);
    return b;
}

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ThumbnailFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ThumbnailFailure, ReportsOneLineAndLeavesTheOutputAlone) {
    const FailureCase& c = GetParam();
    TempDir dir;
    const std::string input = dir.file("in.kpal");
    // Three kinds of input: a folder, a file with the given bytes, or nothing at that path, which
    // is what the missing-input case relies on.
    if (c.input_is_folder) {
        std::filesystem::create_directory(input);
    } else if (!c.input.empty()) {
        write_bytes(input, c.input);
    }
    const std::string output = dir.file(c.output);
    // Recognisable contents that are no PNG, so that a run which truncates, replaces or deletes
    // the output before failing is noticed.
    const Bytes earlier = {'o', 'l', 'd'};
    if (std::filesystem::exists(std::filesystem::path(output).parent_path()))
        write_bytes(output, earlier);

    const auto r = thumbnail({input, output, c.size});
    EXPECT_EQ(r.exit_code, c.exit_code);
    const std::string failed_file = std::string(c.reason).starts_with("cannot") ? output : input;
    // rfind with position 0 can match only at the very start, so this is a test for a prefix;
    // whatever follows the reason is left open.
    EXPECT_EQ(r.err.rfind("kpal-thumbnail: " + failed_file + ": " + c.reason, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    if (std::filesystem::exists(std::filesystem::path(output).parent_path())) {
        EXPECT_EQ(read_bytes(output), earlier);
    }
    // No temporary file may stay behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        // The listing covers the top of the folder only. In the case with the missing output
        // folder a folder created on the way would be reported here, as its name is neither of the
        // two allowed.
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "in.kpal" || name == c.output) << "left behind: " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ThumbnailFailure,
    ::testing::Values(
        FailureCase{"missing_input", {}, false, "out.png", "128", 1, "No such file"},
        FailureCase{"input_is_a_folder", {}, true, "out.png", "128", 1, "is a directory"},
        FailureCase{"not_kpal",
                    {'L', 'A', 'P', 'X', 2, 0, 2, 0},
                    false,
                    "out.png",
                    "128",
                    1,
                    "not a KPAL file"},
        FailureCase{"one_byte_file", {0}, false, "out.png", "128", 1, "not a KPAL file"},
        FailureCase{"zero_width", with_size(0, 2), false, "out.png", "128", 1,
                    "no picture can be made of 0 x 2 pixels"},
        FailureCase{"negative_height", with_size(2, -1), false, "out.png", "128", 1,
                    "no picture can be made of 2 x -1 pixels"},
        FailureCase{"output_folder_missing", k_tiny, false, "no/such/folder/out.png", "128", 1,
                    "cannot create output"}),
    CaseName{});

// Names reach stderr with their control characters written out: one line,
// nothing a terminal acts on.
TEST(Thumbnailer, NamesInMessagesAreEscaped) {
    TempDir dir;
    // The hexadecimal escape ends at the bracket, so the name holds a newline and one escape
    // character. No such file is created: the run has to fail for the name to appear in a message.
    const std::string input = dir.file("in\n\x1b[31m.kpal");
    const auto r = thumbnail({input, dir.file("out.png"), "128"});
    EXPECT_EQ(r.exit_code, 1);
    // The doubled backslashes stand for the visible text \n and \x1b in the message; the last
    // newline is the real end of the line.
    EXPECT_EQ(r.err, "kpal-thumbnail: " + dir.path().string() +
                         "/in\\n\\x1b[31m.kpal: No such file or directory\n");
}

TEST(Thumbnailer, OutputThatIsAFolderStaysAFolder) {
    TempDir dir;
    write_bytes(dir.file("in.kpal"), k_tiny);
    std::filesystem::create_directory(dir.file("out.png"));
    // The input is valid and the size is fine, so the folder in the place of the output is the
    // only cause of failure. That gives exit code 1, not the 2 of a bad command line.
    const auto r = thumbnail({dir.file("in.kpal"), dir.file("out.png"), "16"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("out.png")));
}

struct UsageCase {
    const char* name;
    // "IN" and "OUT" are replaced by paths in the folder of the test; all other arguments are
    // passed as written.
    std::vector<std::string> args;
    int exit_code;
    const char* err_start;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class ThumbnailUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(ThumbnailUsage, RefusesBadCommandLines) {
    const UsageCase& c = GetParam();
    TempDir dir;
    // The input exists and is valid, so a refusal can come only from the command line.
    write_bytes(dir.file("in.kpal"), k_tiny);
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(a == "IN" ? dir.file("in.kpal") : a == "OUT" ? dir.file("out.png") : a);
    const auto r = thumbnail(args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
    EXPECT_FALSE(testing_support::file_exists(dir.file("out.png")));
}

// The negative size must be reported as a bad SIZE and not as an unknown option. The overflowing
// one has 20 digits and exceeds what 64 bits hold. The case with a newline spells out its message
// to the end, to show that the argument is escaped there too.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ThumbnailUsage,
    ::testing::Values(
        UsageCase{"no_arguments",
                  {},
                  2,
                  "usage: kpal-thumbnail [--help] [--version] [--] INPUT.kpal OUTPUT.png SIZE"},
        UsageCase{"only_the_end_of_options", {"--"}, 2, "usage: kpal-thumbnail"},
        UsageCase{"no_size", {"IN", "OUT"}, 2, "usage: kpal-thumbnail"},
        UsageCase{"extra_argument", {"IN", "OUT", "128", "x"}, 2, "usage: kpal-thumbnail"},
        UsageCase{"size_zero", {"IN", "OUT", "0"}, 2, "kpal-thumbnail: SIZE must be"},
        UsageCase{"size_negative", {"IN", "OUT", "-128"}, 2, "kpal-thumbnail: SIZE must be"},
        UsageCase{"size_with_unit", {"IN", "OUT", "128px"}, 2, "kpal-thumbnail: SIZE must be"},
        UsageCase{"size_empty", {"IN", "OUT", ""}, 2, "kpal-thumbnail: SIZE must be"},
        UsageCase{
            "size_with_a_newline",
            {"IN", "OUT", "1\n2"},
            2,
            "kpal-thumbnail: SIZE must be a whole number of pixels from 1 up, not \"1\\n2\"\n"},
        UsageCase{"size_overflows",
                  {"IN", "OUT", "99999999999999999999"},
                  2,
                  "kpal-thumbnail: SIZE must be"}),
    CaseName{});

// An output that is the input under any spelling is refused before the input
// is read: the KPAL file stays as it was and nothing else appears.
TEST(Thumbnailer, OutputThatIsTheInputIsAUsageError) {
    struct Case {
        const char* output;  // in the folder of in.kpal, where the program runs
        const char* shown;   // the line, less "kpal-thumbnail: " and "; nothing was written\n"
    };
    // Besides plain spellings the list has a link to the file itself and a path through a linked
    // folder, so comparing names as text would not be enough. The message must show both names as
    // they were typed, not resolved.
    const Case cases[] = {
        {"in.kpal", "the thumbnail in.kpal would overwrite the KPAL file in.kpal"},
        {"./in.kpal", "the thumbnail ./in.kpal would overwrite the KPAL file in.kpal"},
        {"sub/../in.kpal", "the thumbnail sub/../in.kpal would overwrite the KPAL file in.kpal"},
        {"link.png", "the thumbnail link.png would overwrite the KPAL file in.kpal"},
        {"here/in.kpal", "the thumbnail here/in.kpal would overwrite the KPAL file in.kpal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        TempDir dir;
        write_bytes(dir.file("in.kpal"), k_tiny);
        // Has to exist, or sub/../in.kpal would lead nowhere.
        std::filesystem::create_directory(dir.file("sub"));
        std::filesystem::create_symlink("in.kpal", dir.file("link.png"));
        // Points at the folder that contains it, so here/in.kpal is the same file as in.kpal.
        std::filesystem::create_directory_symlink(".", dir.file("here"));
        // Runs inside the temporary folder because all the names in the cases are relative.
        const auto r = run_program(KPAL_THUMBNAILER_PATH, {"in.kpal", c.output, "64"}, {}, 60,
                                   dir.path().string());
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, std::string("kpal-thumbnail: ") + c.shown + "; nothing was written\n");
        EXPECT_EQ(read_bytes(dir.file("in.kpal")), k_tiny);
        // Writing by renaming a finished file over the name would leave the KPAL file intact but
        // replace the link, which the comparison of bytes above would not show.
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.png")));
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
            ++entries;
        EXPECT_EQ(entries, 4u) << "in.kpal, sub, link.png and here, nothing more";
    }
}

struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    std::string out_start;  // of stdout; stderr stays empty and the exit code is 0
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class ThumbnailOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ThumbnailOptions, AnswerOnStandardOutput) {
    const OptionCase& c = GetParam();
    // Unlike in ThumbnailUsage nothing is replaced here: "IN" and "OUT" are passed literally, and
    // --help between them must win before they are looked at as files.
    const auto r = thumbnail(c.args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind(c.out_start, 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
}

// Ends with the newline, so comparing the start of stdout pins the whole first line of the help.
const std::string k_usage_start =
    "usage: kpal-thumbnail [--help] [--version] [--] INPUT.kpal OUTPUT.png SIZE\n";

INSTANTIATE_TEST_SUITE_P(
    Options, ThumbnailOptions,
    ::testing::Values(OptionCase{"help", {"--help"}, k_usage_start},
                      OptionCase{"short_help", {"-h"}, k_usage_start},
                      OptionCase{"help_among_files", {"IN", "--help", "OUT"}, k_usage_start},
                      OptionCase{"version", {"--version"}, "kpal-thumbnail (kpal) "}),
    CaseName{});

// After "--" every argument is a file name, also one that looks like an option.
TEST(Thumbnailer, EndOfOptionsTakesNamesAsTheyStand) {
    TempDir dir;
    write_bytes(dir.file("--help"), k_tiny);
    // Run from inside the folder, since a full path would start with a slash and not look like an
    // option.
    const auto r = run_program(KPAL_THUMBNAILER_PATH, {"--", "--help", "-out.png", "8"}, {}, 20,
                               dir.path().string());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    RgbaImage png;
    EXPECT_TRUE(testing_support::read_png_rgba(dir.file("-out.png"), png));
}

#ifndef KPAL_SANITIZED
// The largest picture the format holds, in a run-length file of 8 MiB: the
// bottom half (in pixel order, first) blue, the top half red. The rows are
// sampled as they are decoded, none kept, so it succeeds well under an
// address-space limit of 2 GiB.
TEST(Thumbnailer, LargestPictureWithinTwoGibibytes) {
    constexpr int k_side = format::k_max_dimension;
    constexpr std::uint64_t k_total = std::uint64_t{k_side} * k_side;
    // The side is odd, 32767, so the halves differ by one row: 16384 blue rows at the bottom and
    // 16383 red ones above.
    constexpr int k_blue_rows = k_side / 2 + 1;  // rows 16383 .. 32766
    constexpr std::uint64_t k_blue_pixels = std::uint64_t{k_blue_rows} * k_side;
    constexpr format::Rgb k_red = 0x0000FF, k_blue = 0xFF0000;

    Bytes data;
    // Appends pairs of count and index with at most 254 pixels each: 600 pixels become 254, 254
    // and 92. The step subtracts what the body wrote, so the count reaches 0 without wrapping, and
    // no pair of count 0 is written, which has a meaning of its own.
    auto runs = [&data](std::uint64_t pixels, std::uint8_t index) {
        for (; pixels > 0; pixels -= std::min<std::uint64_t>(pixels, 254)) {
            data.push_back(static_cast<std::uint8_t>(std::min<std::uint64_t>(pixels, 254)));
            data.push_back(index);
        }
    };
    // Blue comes first because the data start with the bottom row; index 0 is blue by the order of
    // the palette loop below.
    runs(k_blue_pixels, 0);
    runs(k_total - k_blue_pixels, 1);
    const format::Header header = format::make_header(k_side, k_side, 2, data.size());
    // The header is made from the sizes alone, so this makes sure that it declares the pairs as
    // run lengths and not as raw pixels.
    ASSERT_EQ(header.encoding, format::k_run_length);
    const auto head = format::encode_header(header);
    Bytes file(head.begin(), head.end());
    for (format::Rgb colour : {k_blue, k_red}) {
        for (std::uint8_t byte : format::palette_bytes(colour)) file.push_back(byte);
    }
    file.insert(file.end(), data.begin(), data.end());

    TempDir dir;
    write_bytes(dir.file("big.kpal"), file);
    const auto start = std::chrono::steady_clock::now();
    // ulimit -v counts in KiB, so 2097152 is 2 GiB. The shell takes the program path as $0 and the
    // rest as $@, and exec replaces the shell, so exit code and stderr are the thumbnailer's own.
    // Such a limit does not suit sanitizers like AddressSanitizer, which reserve far more address
    // space than they use.
    const auto r =
        run_program("/bin/sh",
                    {"-c", "ulimit -v 2097152 && exec \"$0\" \"$@\"", KPAL_THUMBNAILER_PATH,
                     dir.file("big.kpal"), dir.file("out.png"), "128"},
                    {}, 120);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The time is only recorded for the test report; the one bound on it is the limit of 120
    // seconds for the run.
    RecordProperty("seconds", std::to_string(seconds));

    RgbaImage png;
    ASSERT_TRUE(testing_support::read_png_rgba(dir.file("out.png"), png));
    ASSERT_EQ(png.width, 128);
    ASSERT_EQ(png.height, 128);
    for (int y = 0; y < 128; ++y) {
        // Blue starts at source row 32767 - 16384 = 16383. Thumbnail row 63 samples row 16255 and
        // is red, row 64 samples row 16511 and is blue, so the colours meet in the middle.
        const format::Rgb expected =
            centre_sample(y, 128, k_side) >= k_side - k_blue_rows ? k_blue : k_red;
        for (int x = 0; x < 128; ++x) ASSERT_EQ(png.rgb(x, y), expected) << "at " << x << ", " << y;
    }
}
#endif

}  // namespace
