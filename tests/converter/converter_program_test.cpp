// SPDX-License-Identifier: GPL-3.0-or-later
// The converter program as a user runs it: real files in, exit codes, stderr
// lines and the files it leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/bmp_builder.hpp"
#include "tests/support/jpeg_writer.hpp"
#include "tests/support/png_writer.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_helpers.hpp"
#include "tests/support/tga_builder.hpp"

namespace {

using testing_support::Bytes;
using testing_support::file_exists;
using testing_support::read_bytes;
using testing_support::run_converter;
using testing_support::TempDir;
using testing_support::write_bytes;

// Runs the built converter as a child process against pictures generated in a temporary folder,
// then compares its exit code, its messages and the bytes of the output written beside each input.
// Single conversions come first, then tables of failures, calls with several files, option
// parsing, and damaged pictures that still convert with a warning. The table-driven tests share
// one pattern: a case struct holds the arguments or a picture maker plus the expected text, and
// one test body does the work. Tests share no state, since each builds its own folder, so they can
// run in any order.
constexpr std::uint32_t k_red = 0x0000FF, k_blue = 0xFF0000;

// Files in the folder other than the given ones: temporaries must never stay.
std::vector<std::string> other_files(const TempDir& dir, const std::vector<std::string>& known) {
    std::vector<std::string> out;
    // The listing is not recursive and includes subfolders, so a test that makes a folder has to
    // name it among the known entries. Directory order is unspecified, which is why each name is
    // looked up instead of comparing two lists.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
    }
    return out;
}

TEST(ConverterProgram, WritesTheWalkThroughPictureNextToTheInput) {
    TempDir dir;
    const std::string input = dir.file("photo.bmp");
    // Pixels are given top row first as 0xBBGGRR, so the blue one is at the right end of the top
    // row.
    write_bytes(input,
                testing_support::make_bmp24(3, 2, {k_red, k_red, k_blue, k_red, k_red, k_red}));
    const auto r = run_converter({input});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The 16 bytes before the palette hold width 3 and height 2, low byte first, then 1 for
    // run-coded data, the data offset 22 (16 + 2 × 3 palette bytes), the data length 4 and the
    // colour count 2. The palette follows, red byte first. Rows are stored bottom to top and runs
    // cross row ends: the three reds of the bottom row join the two that start the top row, giving
    // the pair 5, 0, and the blue pixel gives 1, 1.
    const Bytes expected = {'L', 'A', 'P', 'K',  3, 0, 2, 0, 1,    22, 0, 4, 0,
                            0,   0,   2,   0xFF, 0, 0, 0, 0, 0xFF, 5,  0, 1, 1};
    EXPECT_EQ(read_bytes(input + ".kpal"), expected);
    EXPECT_TRUE(other_files(dir, {"photo.bmp", "photo.bmp.kpal"}).empty());
}

TEST(ConverterProgram, ReplacesAnEarlierOutputAndKeepsPathsWithSpaces) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "My Pictures");
    const std::string input = dir.file("My Pictures/a b.bmp");
    write_bytes(input, testing_support::make_bmp24(1, 1, {k_blue}));
    // The earlier output is much longer than the 20 bytes that replace it, so a converter that
    // overwrote in place without truncating would leave a tail of 0xAA and fail the comparison.
    write_bytes(input + ".kpal", Bytes(5000, 0xAA));
    const auto r = run_converter({input});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // For a single pixel the ninth byte is 0 and the data are the bare index, one byte long,
    // instead of a count and index pair. The offset is 19, which is 16 plus one palette entry of 3
    // bytes.
    const Bytes expected = {'L', 'A', 'P', 'K', 1, 0, 1, 0, 0, 19, 0, 1, 0, 0, 0, 1, 0, 0, 0xFF, 0};
    EXPECT_EQ(read_bytes(input + ".kpal"), expected);
}

TEST(ConverterProgram, OutputGetsTheModeOfAPlainCreate) {
    TempDir dir;
    const std::string input = dir.file("a.bmp");
    write_bytes(input, testing_support::make_bmp24(1, 1, {k_blue}));
    ASSERT_EQ(run_converter({input}).exit_code, 0);
    struct stat st {};
    ASSERT_EQ(::stat((input + ".kpal").c_str(), &st), 0);
    // The mask can be read only by setting it, so it is set to 0 and put back at once. The
    // converter inherited the same mask from this process; with 022, for example, the expected
    // mode is 0644. An output first created with a private mode such as 0600 and then renamed
    // would fail here.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// One failing call and what it must report. The line count is compared only when the exit code is
// not 2, because a usage error prints the whole usage text.
struct FailureCase {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the folder of the test
    int exit_code;
    const char* stderr_part;
    int lines = 1;  // on stderr; the usage text has lines of its own
};

class ConverterFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ConverterFailure, ExitsNonZeroWithOneLineAndLeavesNothing) {
    const FailureCase& c = GetParam();
    TempDir dir;
    write_bytes(dir.file("text.txt"), Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    write_bytes(dir.file("bad.bmp"), Bytes{'B', 'M', 1, 2, 3});
    write_bytes(dir.file("empty"), Bytes{});
    std::filesystem::create_directory(dir.path() / "folder");
    // Opening a FIFO for reading blocks until a writer appears, and none ever does here. A
    // converter that opened it that way would hang, so the run below has a time limit and the test
    // checks that it was not reached.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // An argument such as "@bad.bmp" becomes the full path of bad.bmp in the folder. Others,
    // including the empty string, are passed on unchanged.
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(a.starts_with("@") ? dir.file(a.substr(1)) : a);
    const auto r = run_converter(args, 20);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_NE(r.err.find(c.stderr_part), std::string::npos) << r.err;
    // Searching backwards from position 0 can match only at the very start, so this demands that
    // the usage text opens the output, with no other message before it.
    if (c.exit_code == 2) {
        EXPECT_EQ(r.err.rfind("usage: converter [OPTION]... [--] PICTURE...\n", 0), 0u) << r.err;
    } else {
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.lines) << r.err;
    }
    // The known names are the inputs made above, so any .kpal file or temporary left by a failed
    // run makes this list non-empty.
    EXPECT_TRUE(other_files(dir, {"text.txt", "bad.bmp", "empty", "folder", "fifo"}).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConverterFailure,
    ::testing::Values(
        FailureCase{"no_argument", {}, 2, "usage: converter"},
        FailureCase{"only_empty_arguments", {"", ""}, 2, "usage"},
        FailureCase{"only_the_end_of_options", {"--"}, 2, "usage"},
        FailureCase{
            "empty_first_argument", {"", "@text.txt"}, 1, "converter: : empty file name\n", 2},
        FailureCase{"missing_file", {"@missing.png"}, 1, "missing.png: No such file or directory"},
        FailureCase{"not_a_picture", {"@text.txt"}, 1, "text.txt: not a picture"},
        FailureCase{"empty_file", {"@empty"}, 1, "empty: not a picture"},
        FailureCase{"damaged_bitmap", {"@bad.bmp"}, 1, "bad.bmp: "},
        FailureCase{"directory", {"@folder"}, 1, "folder: is a directory"},
        FailureCase{"fifo_is_not_read", {"@fifo"}, 1, "fifo: is a FIFO"}),
    [](const ::testing::TestParamInfo<FailureCase>& param_info) {
        // GoogleTest builds the test's full name from this string, so case names must be unique
        // within the table and hold only letters, digits and underscores.
        return std::string(param_info.param.name);
    });

// Names reach stderr with their control characters written out, and the
// backslash doubled, so that each message is one line, nothing in it acts on
// the terminal and "\n" always means a newline of the name.
TEST(ConverterProgram, NamesInMessagesAreEscaped) {
    TempDir dir;
    // The name holds a real tab, an escape character and a bell. Printed raw, the part from the
    // escape to the bell would set the title of many terminals.
    const std::string text = dir.file("tab\there\x1b]0;title\x07.txt");
    write_bytes(text, Bytes{'h', 'i'});
    // This name has a real newline and, further on, a backslash followed by the letter n. The
    // message must show the first as \n and the second as \\n, otherwise the two could not be told
    // apart.
    const std::string missing = dir.file("new\nline\\n.png");
    const auto r = run_converter({text, missing});
    EXPECT_EQ(r.exit_code, 1);
    const std::string folder = dir.path().string() + "/";
    EXPECT_NE(
        r.err.find("converter: " + folder + "tab\\there\\x1b]0;title\\x07.txt: not a picture"),
        std::string::npos)
        << r.err;
    EXPECT_NE(
        r.err.find("converter: " + folder + "new\\nline\\\\n.png: No such file or directory\n"),
        std::string::npos)
        << r.err;
    // Two files fail, so two newlines are expected; the newline inside the second name would make
    // a third if it were printed as it is.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
}

std::vector<std::uint32_t> distinct_colours(int n) {
    std::vector<std::uint32_t> c;
    // The factor is odd, so multiplying by it modulo 2^24 maps different numbers to different
    // colours, and the mask cannot make two of them equal for n up to 2^24. The first values are
    // 0x000000, 0x010305 and 0x02060A.
    for (int i = 0; i < n; ++i) c.push_back(static_cast<std::uint32_t>(i) * 0x010305u & 0xFFFFFF);
    return c;
}

TEST(ConverterProgram, TwoHundredFiftySixColoursConvert) {
    TempDir dir;
    const std::string input = dir.file("256.bmp");
    write_bytes(input, testing_support::make_bmp24(16, 16, distinct_colours(256)));
    const auto r = run_converter({input});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Bytes out = read_bytes(input + ".kpal");
    // The size is 16 header bytes plus 256 × 3 palette bytes, 784 in all, followed by one index
    // byte for each of the 256 pixels.
    ASSERT_EQ(out.size(), 784u + 256u);
    // The colour count has a single byte, so 256 is stored as 0. The next two checks read the data
    // offset, low byte first: 0x0310 is 784.
    EXPECT_EQ(out[15], 0);
    EXPECT_EQ(out[9], 0x10);
    EXPECT_EQ(out[10], 0x03);
}

// The colour count must not exceed width × height, because the test resizes the list of colours to
// the pixel count and would otherwise cut off some of the colours it expects to be reported.
struct ColourCountCase {
    const char* name;
    int width;
    int height;
    int colours;  // distinct ones, the rest of the pixels repeat the first
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures; without
// it the parameter would appear as a dump of its bytes.
void PrintTo(const ColourCountCase& c, std::ostream* os) { *os << c.name; }

class TooManyColours : public ::testing::TestWithParam<ColourCountCase> {};

// Every colour is counted, also those met after the 257th and those in rows
// above it; an earlier output stays as it was.
TEST_P(TooManyColours, SaysHowManyAndKeepsAnEarlierOutput) {
    const ColourCountCase& c = GetParam();
    TempDir dir;
    const std::string input = dir.file("many.bmp");
    std::vector<std::uint32_t> pixels = distinct_colours(c.colours);
    // Pixels beyond the distinct colours repeat the first one. In the 40 × 40 case, 1179 colours
    // are followed by 421 black pixels, so the reported number has to be of colours and not of
    // pixels.
    pixels.resize(static_cast<std::size_t>(c.width) * c.height, pixels.front());
    write_bytes(input, testing_support::make_bmp24(c.width, c.height, pixels));
    write_bytes(input + ".kpal", Bytes{1, 2, 3});
    const auto r = run_converter({input});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "converter: " + input + ": " + std::to_string(c.colours) +
                         " colours; at most 256 fit (--colours 256 reduces them)\n");
    EXPECT_EQ(read_bytes(input + ".kpal"), (Bytes{1, 2, 3}));
    EXPECT_TRUE(other_files(dir, {"many.bmp", "many.bmp.kpal"}).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, TooManyColours,
                         ::testing::Values(ColourCountCase{"one_too_many", 257, 1, 257},
                                           ColourCountCase{"many_rows_after_the_257th", 40, 40,
                                                           1179},
                                           ColourCountCase{"every_pixel_its_own", 64, 64, 4096}),
                         testing_support::CaseName{});

TEST(ConverterProgram, ReadOnlyFolderIsAWriteFailure) {
    // The superuser is not held back by the folder's permission bits, so the conversion would
    // succeed and the test would fail for no reason.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    TempDir dir;
    const std::string input = dir.file("a.bmp");
    write_bytes(input, testing_support::make_bmp24(1, 1, {k_blue}));
    ::chmod(dir.path().c_str(), 0555);
    // The converter runs while the folder is 0555: the input can be read, but no entry can be
    // created beside it. Write permission returns before the checks, since a failed check must not
    // leave a folder whose entries cannot be removed.
    const auto r = run_converter({input});
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("a.bmp.kpal: cannot create output"), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(input + ".kpal"));
}

TEST(ConverterProgram, WriteErrorLeavesNoOutputAndKeepsTheEarlierFile) {
    // A file-size limit makes the writes fail part way, as a full disk would.
    TempDir dir;
    const std::string input = dir.file("big.bmp");
    std::vector<std::uint32_t> pixels;
    // The unsigned product wraps and scatters the values, while the remainder keeps at most 200
    // colours. The picture thus passes the limit of 256 and reaches the writing stage, and its
    // noise leaves few runs to shorten the 40,000 indices.
    for (int i = 0; i < 200 * 200; ++i) pixels.push_back((i * 2654435761u >> 7) % 200);
    write_bytes(input, testing_support::make_bmp24(200, 200, pixels));
    write_bytes(input + ".kpal", Bytes{7, 7});
    // Ignoring XFSZ survives the exec, so a write past the limit returns an error instead of
    // killing the converter. The limit of 16 blocks is 8 or 16 KiB, depending on whether the shell
    // counts 512 or 1024 bytes a block, and the output is larger than either. The program and the
    // input arrive as $0 and $1, which avoids quoting the path inside the script.
    const auto r = testing_support::run_program(
        "/bin/sh",
        {"-c", "trap '' XFSZ; ulimit -f 16; exec \"$0\" \"$1\"", KPAL_CONVERTER_PATH, input},
        {"-DISPLAY", "-WAYLAND_DISPLAY"}, 30);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("big.bmp.kpal: cannot write output: File too large"), std::string::npos)
        << r.err;
    EXPECT_EQ(read_bytes(input + ".kpal"), (Bytes{7, 7}));
    EXPECT_TRUE(other_files(dir, {"big.bmp", "big.bmp.kpal"}).empty());
}

}  // namespace

namespace {

// A corpus file and the exact reason expected for it; the test compares the whole of stderr, so
// any extra line fails too.
struct RefusalCase {
    const char* name;
    const char* corpus_file;
    const char* message;  // the reason after "converter: FILE: "
};

class ConverterRefusal : public ::testing::TestWithParam<RefusalCase> {};

// A file that a decoder recognises but cannot read is reported with the
// decoder's own reason, not as an unknown kind of file.
TEST_P(ConverterRefusal, NamesTheDecodersReason) {
    const auto corpus = testing_support::corpus_dir();
    // The corpus is optional, so its absence skips these cases instead of failing them.
    if (corpus.empty()) GTEST_SKIP() << "conformance corpus not present";
    const RefusalCase& c = GetParam();
    TempDir dir;
    const std::string input = dir.file(std::filesystem::path(c.corpus_file).filename().string());
    // The converter writes beside its input, so it gets a copy in the temporary folder and the
    // corpus stays untouched even if a refusal turns into a success.
    std::filesystem::copy_file(corpus / c.corpus_file, input);
    const auto r = run_converter({input});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "converter: " + input + ": " + c.message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, ConverterRefusal,
    ::testing::Values(
        RefusalCase{"png_header_checksum", "png/pngsuite/xhdn0g08.png", "PNG: IHDR: CRC error"},
        RefusalCase{"png_image_data_checksum", "png/pngsuite/xcsn0g01.png",
                    "PNG: image data CRC error"},
        RefusalCase{"jpeg_twelve_bit", "jpeg/libjpeg-turbo/monkey12.jpg",
                    "JPEG: Unsupported JPEG data precision 12"},
        RefusalCase{"jpeg_too_large", "jpeg/jpeg-decoder/crashtest/max_size.jpg",
                    "JPEG: Maximum supported image dimension is 65500 pixels"},
        RefusalCase{"jpeg_without_frame", "jpeg/jpeg-decoder/crashtest/empty.jpg",
                    "not a picture this program reads (BMP, GIF, ICO, JPEG, KPAL, PNG or TGA)"}),
    [](const ::testing::TestParamInfo<RefusalCase>& param_info) {
        return std::string(param_info.param.name);
    });

}  // namespace

namespace {

using testing_support::Bytes;
using testing_support::read_bytes;
using testing_support::run_converter;
using testing_support::TempDir;
using testing_support::write_bytes;

// The KPAL file of a 1 x 1 picture of the colour (0xBBGGRR).
Bytes one_pixel_kpal(std::uint32_t colour) {
    // The colour's low byte is red and goes first, so 0x0000FF ends the file with FF 00 00 and
    // then the index 0. The size is 20 bytes whatever the colour: data offset 19 and one byte of
    // data.
    return {'L',
            'A',
            'P',
            'K',
            1,
            0,
            1,
            0,
            0,
            19,
            0,
            1,
            0,
            0,
            0,
            1,
            static_cast<std::uint8_t>(colour),
            static_cast<std::uint8_t>(colour >> 8),
            static_cast<std::uint8_t>(colour >> 16),
            0};
}

// Several pictures in one call, as `converter *.bmp` or xargs give them: each
// is converted as if it were the only one, a failure in the middle stops
// none of the others, and each failure has its one line.
TEST(ConverterProgram, SeveralFilesAreEachConvertedAsIfAlone) {
    TempDir dir;
    std::vector<std::string> args;
    std::vector<std::string> expected_lines;
    for (int i = 0; i < 24; ++i) {
        const std::string name =
            dir.file(std::string("p").append(std::to_string(i)).append(".bmp"));
        args.push_back(name);
        // File 7 is named in the call but never created, and file 12 has one colour too many. Both
        // lie between good files, so the good ones after them show that the run went on.
        if (i == 7) {
            expected_lines.push_back("converter: " + name + ": No such file or directory\n");
        } else if (i == 12) {
            write_bytes(name, testing_support::make_bmp24(257, 1, distinct_colours(257)));
            expected_lines.push_back(
                "converter: " + name +
                ": 257 colours; at most 256 fit (--colours 256 reduces them)\n");
        } else {
            // Each good file has its own grey, 0x050505 for file 5, so an output written under
            // another file's name would be noticed.
            write_bytes(name, testing_support::make_bmp24(
                                  1, 1, {static_cast<std::uint32_t>(i) * 0x010101u}));
        }
    }
    const auto r = run_converter(args, 60);
    EXPECT_EQ(r.exit_code, 1);
    // Each line is searched for separately, so the order in which the two failures are reported
    // does not matter; the count after the loop rules out further lines.
    for (const std::string& line : expected_lines)
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    for (int i = 0; i < 24; ++i) {
        if (i == 7 || i == 12) {
            EXPECT_FALSE(testing_support::file_exists(args[i] + ".kpal")) << args[i];
        } else {
            EXPECT_EQ(read_bytes(args[i] + ".kpal"),
                      one_pixel_kpal(static_cast<std::uint32_t>(i) * 0x010101u))
                << args[i];
        }
    }
}

TEST(ConverterProgram, SeveralFilesAllWrittenExitZero) {
    TempDir dir;
    write_bytes(dir.file("a.bmp"), testing_support::make_bmp24(1, 1, {k_red}));
    write_bytes(dir.file("b.bmp"), testing_support::make_bmp24(1, 1, {k_blue}));
    // The first picture is named twice, so its output is written twice in one call. Both writes
    // must succeed and leave the same file, with no temporary behind.
    const auto r = run_converter({dir.file("a.bmp"), dir.file("b.bmp"), dir.file("a.bmp")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_bytes(dir.file("a.bmp.kpal")), one_pixel_kpal(k_red));
    EXPECT_EQ(read_bytes(dir.file("b.bmp.kpal")), one_pixel_kpal(k_blue));
    EXPECT_TRUE(other_files(dir, {"a.bmp", "a.bmp.kpal", "b.bmp", "b.bmp.kpal"}).empty());
}

// Output and errors are compared as whole strings, except that "usage" in the stdout field stands
// for a check of the text's first line and its mention of --version.
struct OptionCase {
    const char* name;
    std::vector<std::string> args;  // run in a folder holding "-dash.bmp" and "--help"
    int exit_code;
    std::string out;                     // the whole of stdout; "usage" for the usage text
    std::vector<std::string> converted;  // files whose .kpal is written
    std::string err = "";                // the whole of stderr
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class ConverterOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ConverterOptions, AnswerOrConvert) {
    const OptionCase& c = GetParam();
    TempDir dir;
    // A picture named like an option, to be converted only after "--".
    write_bytes(dir.file("--help"), testing_support::make_bmp24(1, 1, {k_red}));
    write_bytes(dir.file("-dash.bmp"), testing_support::make_bmp24(1, 1, {k_blue}));
    // The converter starts inside the folder, so "--help" and "-dash.bmp" reach it as bare names.
    // Full paths would begin with a slash and could not be mistaken for options.
    const auto r = testing_support::run_program(
        KPAL_CONVERTER_PATH, c.args, {"-DISPLAY", "-WAYLAND_DISPLAY"}, 20, dir.path().string());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.err, c.err);
    if (c.out == "usage") {
        EXPECT_EQ(r.out.rfind("usage: converter [OPTION]... [--] PICTURE...\n", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("--version"), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(r.out, c.out);
    }
    std::vector<std::string> written;
    // The order of this list, not that of the arguments, decides the order of the result. A case
    // must therefore list "--help" before "-dash.bmp" even when it passes them the other way
    // round, as the one with a second "--" does.
    for (const char* name : {"--help", "-dash.bmp"}) {
        if (testing_support::file_exists(dir.file(std::string(name) + ".kpal")))
            written.push_back(name);
    }
    EXPECT_EQ(written, c.converted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConverterOptions,
    ::testing::Values(
        OptionCase{"help", {"--help"}, 0, "usage", {}},
        OptionCase{"short_help", {"-h"}, 0, "usage", {}},
        OptionCase{"help_after_files", {"x.bmp", "--help"}, 0, "usage", {}},
        OptionCase{"version", {"--version"}, 0, "converter (kpal) " KPAL_VERSION "\n", {}},
        OptionCase{"short_version", {"-V"}, 0, "converter (kpal) " KPAL_VERSION "\n", {}},
        // An argument that starts with a dash is an option or a usage error
        // before any file is touched; after "--" it is a file name.
        OptionCase{"name_starting_with_a_dash",
                   {"-dash.bmp"},
                   2,
                   "",
                   {},
                   "converter: unknown option -dash.bmp\n"},
        OptionCase{"misspelt_option_before_a_file",
                   {"--colour", "64", "--", "-dash.bmp"},
                   2,
                   "",
                   {},
                   "converter: unknown option --colour (did you mean --colours?)\n"},
        // "/?" asks for the help on Windows only; here it names a file.
        OptionCase{
            "slash_question_mark", {"/?"}, 1, "", {}, "converter: /?: No such file or directory\n"},
        OptionCase{"end_of_options", {"--", "--help", "-dash.bmp"}, 0, "", {"--help", "-dash.bmp"}},
        // A second "--" is a file name.
        OptionCase{"end_of_options_once",
                   {"--", "-dash.bmp", "--", "--help"},
                   1,
                   "",
                   {"--help", "-dash.bmp"},
                   "converter: --: No such file or directory\n"}),
    testing_support::CaseName{});

}  // namespace

namespace {

using testing_support::Bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

// A grey picture of 64 rows whose rows differ, so that its data are spread
// over the file and cutting the file cuts the rows.
std::vector<std::uint8_t> grey_rows(int width, int height) {
    std::vector<std::uint8_t> samples;
    for (int y = 0; y < height; ++y) {
        // The mask leaves 16 grey levels, far below the limit of 256 colours, so the conversion
        // cannot fail on the colour count. In column 0, for example, the first three rows start
        // with 0, 32 and 64.
        for (int x = 0; x < width; ++x)
            samples.push_back(static_cast<std::uint8_t>((y * 37 + x * 11) & 0xF0));
    }
    return samples;
}

Bytes cut(Bytes file, double share) {
    // The product is rounded down, so half of a 101-byte file is 50 bytes. The share must lie
    // between 0 and 1, since a larger one would append zero bytes instead of cutting.
    file.resize(static_cast<std::size_t>(static_cast<double>(file.size()) * share));
    return file;
}

Bytes png_cut_short() {
    testing_support::PngPicture p;
    p.width = 64;
    p.height = 64;
    // Colour type 0 is greyscale in PNG, so there is one sample for each pixel, which is what
    // grey_rows returns.
    p.colour_type = 0;
    const auto samples = grey_rows(64, 64);
    p.samples.assign(samples.begin(), samples.end());
    return cut(testing_support::write_png(p), 0.5);
}

Bytes jpeg_cut_short() {
    testing_support::JpegPicture p;
    p.width = 64;
    p.height = 64;
    p.kind = testing_support::JpegKind::grey;
    p.samples = grey_rows(64, 64);
    return cut(testing_support::write_jpeg(p), 0.5);
}

// A 4 x 4 uncompressed TGA whose pixel data stop inside the third stored row.
Bytes tga_cut_short() {
    testing_support::TgaHeader h;
    h.width = 4;
    h.height = 4;
    // Thirty bytes are ten pixels of three bytes: two full rows of four and half of the third. The
    // warning therefore counts 2 rows of 4, leaving out the one that was begun.
    return testing_support::make_tga(h, Bytes(3 * 10, 0x40));
}

// 8-bit BMP of 4 x 8 pixels whose pixel data hold 5 of the 8 rows.
Bytes bmp_cut_short() {
    // All 32 pixels use entry 1, white, so rows filled with entry 0, black, differ from those that
    // were read.
    Bytes file = testing_support::make_bmp8(4, 8, std::vector<std::uint8_t>(32, 1), {0, 0xFFFFFF});
    // BMP rows are padded to a multiple of four bytes; four 8-bit pixels need no padding, so 3 × 4
    // bytes are exactly three rows and the cut falls on a row boundary.
    file.resize(file.size() - 3 * 4);
    return file;
}

// The maker is a plain function pointer, so the picture is built when its test runs. A lambda in
// the table converts to it only as long as it captures nothing.
struct WarningCase {
    const char* name;
    Bytes (*make)();
    const char* warning;  // after "converter: FILE: warning: "
};

void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

class ConverterWarning : public ::testing::TestWithParam<WarningCase> {};

// A damaged picture read as far as it goes is written, with one line that
// says what was missing, and the exit code stays 0.
TEST_P(ConverterWarning, ConvertsAndSaysWhatWasMissing) {
    const WarningCase& c = GetParam();
    TempDir dir;
    // The name has no extension, so the converter has to recognise each format, TGA included, from
    // the file's content.
    const std::string input = dir.file("cut");
    write_bytes(input, c.make());
    const auto r = testing_support::run_converter({input});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The comparison covers the whole of stderr, so a second warning or a differently worded row
    // count fails.
    EXPECT_EQ(r.err, "converter: " + input + ": warning: " + c.warning + "\n");
    EXPECT_TRUE(testing_support::file_exists(input + ".kpal"));
}

// One case for each kind of damage a decoder reads past.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConverterWarning,
    ::testing::Values(
        WarningCase{"png_cut_short", png_cut_short,
                    "image data end after row 23 of 64; the rest is black"},
        WarningCase{"jpeg_cut_short", jpeg_cut_short,
                    "image data end after row 24 of 64; the rest is grey"},
        WarningCase{"tga_cut_short", tga_cut_short,
                    "pixel data end after row 2 of 4; the rest is black"},
        WarningCase{"tga_without_pixel_data",
                    [] {
                        // The header promises 3 × 3 pixels but no pixel bytes follow, so there is
                        // no last row to name and the message takes a different form from the cut
                        // picture's.
                        testing_support::TgaHeader h;
                        h.width = 3;
                        h.height = 3;
                        return testing_support::make_tga(h, {});
                    },
                    "no pixel data; the picture is black"},
        WarningCase{"bmp_cut_short", bmp_cut_short,
                    "pixel data end after row 5 of 8; the rest has the colour of palette entry 0"}),
    testing_support::CaseName{});

}  // namespace
