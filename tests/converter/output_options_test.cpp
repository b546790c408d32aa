// SPDX-License-Identifier: GPL-3.0-or-later
// Where the converter writes: -o FILE, --out-dir DIR, standard input and
// output, --skip-existing, --verbose and --quiet; and the lines of a batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/converter/animated_gif.hpp"
#include "tests/support/bmp_builder.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_helpers.hpp"

namespace {

using testing_support::Bytes;
using testing_support::file_exists;
using testing_support::read_bytes;
using testing_support::run_converter;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_bytes;

constexpr std::uint32_t k_red = 0x0000FF, k_blue = 0xFF0000;
const Bytes k_earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

Bytes two_colour_bmp() { return testing_support::make_bmp24(2, 1, {k_red, k_blue}); }

// The KPAL file of two_colour_bmp(), as the converter writes it beside it.
Bytes two_colour_kpal() {
    TempDir dir;
    write_bytes(dir.file("a.bmp"), two_colour_bmp());
    const auto r = run_converter({dir.file("a.bmp")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_bytes(dir.file("a.bmp.kpal"));
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The converter with `input` on its standard input.
testing_support::ProgramResult run_with_stdin(const std::string& input,
                                              const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-c", "exec \"$0\" \"$@\" <\"$KPAL_TEST_STDIN\"",
                                    KPAL_CONVERTER_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return run_program("/bin/sh", all, {"KPAL_TEST_STDIN=" + input, "-DISPLAY", "-WAYLAND_DISPLAY"},
                       60);
}

// ---- Standard input and output ------------------------------------------

struct StreamCase {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the test's folder
    bool to_stdout;                 // else to @out.kpal
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StandardStreams : public ::testing::TestWithParam<StreamCase> {};

// The bytes that go to standard output, or to -o's file, are those the
// picture's output beside it holds; nothing else is on stdout, and nothing
// is written beside the picture.
TEST_P(StandardStreams, CarryTheSameKpalFile) {
    const StreamCase& c = GetParam();
    const Bytes expected = two_colour_kpal();
    TempDir dir;
    write_bytes(dir.file("a.bmp"), two_colour_bmp());
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(a.starts_with("@") ? dir.file(a.substr(1)) : a);
    const auto r = run_with_stdin(dir.file("a.bmp"), args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (c.to_stdout) {
        EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), expected);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.bmp"});
    } else {
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_bytes(dir.file("out.kpal")), expected);
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.bmp", "out.kpal"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandardStreams,
    ::testing::Values(StreamCase{"stdin_to_stdout", {"-"}, true},
                      StreamCase{"stdin_to_stdout_named", {"-o", "-", "-"}, true},
                      StreamCase{"file_to_stdout", {"-o", "-", "@a.bmp"}, true},
                      StreamCase{"stdin_to_a_file", {"-", "-o", "@out.kpal"}, false},
                      StreamCase{"file_to_a_file", {"--output", "@out.kpal", "@a.bmp"}, false}),
    testing_support::CaseName{});

// What is not a picture on standard input fails as a file does, with
// nothing on standard output.
TEST(StandardStreams, NotAPictureFailsWithNothingOnStdout) {
    TempDir dir;
    write_bytes(dir.file("junk"), Bytes(100, 0x55));
    const auto r = run_with_stdin(dir.file("junk"), {"-"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with("converter: -: not a picture")) << r.err;
    EXPECT_EQ(r.out, "");
    const auto empty = run_with_stdin("/dev/null", {"-o", "-", "-"});
    EXPECT_EQ(empty.exit_code, 1);
    EXPECT_EQ(empty.out, "");
}

// Standard output that takes nothing (a full disk) fails the picture with
// its one line.
TEST(StandardStreams, AFullStandardOutputIsAFailure) {
    TempDir dir;
    write_bytes(dir.file("a.bmp"), two_colour_bmp());
    const auto r = run_program(
        "/bin/sh",
        {"-c", "exec \"$0\" \"$@\" >/dev/full", KPAL_CONVERTER_PATH, "-o", "-", dir.file("a.bmp")},
        {"-DISPLAY", "-WAYLAND_DISPLAY"}, 60);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "converter: " + dir.file("a.bmp") +
                         ": cannot write output: No space left on device\n");
}

// ---- -o and --out-dir -----------------------------------------------------

// --out-dir DIR: every output as DIR/NAME.kpal, the folder made with its
// parents; the same bytes as beside the pictures.
TEST(OutDir, WritesEachOutputThereAndMakesTheFolder) {
    const Bytes expected = two_colour_kpal();
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "in" / "deeper");
    write_bytes(dir.file("in/a.bmp"), two_colour_bmp());
    write_bytes(dir.file("in/deeper/b.bmp"), two_colour_bmp());
    const auto r = run_converter(
        {"--out-dir", dir.file("out/new"), dir.file("in/a.bmp"), dir.file("in/deeper/b.bmp")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(names_in(dir.path() / "out" / "new"),
              (std::vector<std::string>{"a.bmp.kpal", "b.bmp.kpal"}));
    EXPECT_EQ(read_bytes(dir.file("out/new/a.bmp.kpal")), expected);
    EXPECT_EQ(read_bytes(dir.file("out/new/b.bmp.kpal")), expected);
    EXPECT_EQ(names_in(dir.path() / "in"), (std::vector<std::string>{"a.bmp", "deeper"}));
}

// A folder that cannot be made fails the run with one line, before any
// picture is read.
TEST(OutDir, AFolderThatCannotBeMadeIsOneLine) {
    TempDir dir;
    write_bytes(dir.file("a.bmp"), two_colour_bmp());
    write_bytes(dir.file("taken"), k_earlier);
    const auto r = run_converter({"--out-dir", dir.file("taken/out"), dir.file("a.bmp")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with("converter: " + dir.file("taken/out") +
                                  ": cannot make the folder for --out-dir: "))
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.bmp", "taken"}));
}

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the test's folder
    const char* message_part;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedOutput : public ::testing::TestWithParam<RefusedCase> {};

// Outputs that would meet are a usage error before anything is made: no
// file, no folder.
TEST_P(RefusedOutput, IsAUsageErrorThatTouchesNothing) {
    const RefusedCase& c = GetParam();
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "x");
    std::filesystem::create_directories(dir.path() / "y");
    write_bytes(dir.file("x/a.bmp"), two_colour_bmp());
    write_bytes(dir.file("y/a.bmp"), two_colour_bmp());
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(a.starts_with("@") ? dir.file(a.substr(1)) : a);
    const auto r = run_converter(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(c.message_part), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(names_in(dir.path() / "x"), std::vector<std::string>{"a.bmp"});
    EXPECT_EQ(names_in(dir.path() / "y"), std::vector<std::string>{"a.bmp"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedOutput,
    ::testing::Values(
        RefusedCase{"two_pictures_one_name",
                    {"--out-dir", "@out", "@x/a.bmp", "@y/a.bmp"},
                    "would overwrite"},
        RefusedCase{"output_onto_the_input", {"-o", "@x/a.bmp", "@x/a.bmp"}, "would overwrite"},
        RefusedCase{"output_onto_the_palette_file",
                    {"--palette", "@y/a.bmp", "-o", "@y/a.bmp", "@x/a.bmp"},
                    "would overwrite"},
        RefusedCase{
            "output_of_several", {"-o", "@o.kpal", "@x/a.bmp", "@y/a.bmp"}, "-o takes one picture"},
        RefusedCase{"out_dir_onto_an_input",
                    {"--out-dir", "@y", "@x/a.bmp", "@y/a.bmp.kpal"},
                    "would overwrite"}),
    testing_support::CaseName{});

// --frames with -o FILE: the frames are FILE.N.kpal, a ".kpal" that FILE
// ends in left out; with --out-dir DIR/NAME.N.kpal.
TEST(FramesNames, FollowTheOutputName) {
    const std::vector<base::Rgb> colours = {0xFF0000, 0x00FF00, 0x0000FF};
    const Bytes gif = testing_support::make_animated_gif(2, 1, colours, {{0, 1}, {1, 2}, {2, 0}});
    TempDir dir;
    write_bytes(dir.file("walk.gif"), gif);
    auto r = run_converter({"--frames", "-o", dir.file("run.kpal"), dir.file("walk.gif")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    r = run_converter({"--frames", "--out-dir", dir.file("out"), dir.file("walk.gif")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out", "run.0.kpal", "run.1.kpal",
                                                              "run.2.kpal", "walk.gif"}));
    EXPECT_EQ(names_in(dir.path() / "out"),
              (std::vector<std::string>{"walk.gif.0.kpal", "walk.gif.1.kpal", "walk.gif.2.kpal"}));
    EXPECT_EQ(read_bytes(dir.file("run.1.kpal")), read_bytes(dir.file("out/walk.gif.1.kpal")));
}

// Frames of an earlier, longer animation are left, with a warning that names
// the first and counts the others; none is removed.
TEST(FramesNames, LeftOverFramesAreWarnedOf) {
    const std::vector<base::Rgb> colours = {0xFF0000, 0x00FF00, 0x0000FF};
    TempDir dir;
    const std::string input = dir.file("walk.gif");
    write_bytes(input, testing_support::make_animated_gif(2, 1, colours, {{0, 1}, {1, 2}, {2, 0}}));
    ASSERT_EQ(run_converter({"--frames", input}).exit_code, 0);
    write_bytes(input, testing_support::make_animated_gif(2, 1, colours, {{0, 1}, {1, 2}}));
    auto r = run_converter({"--frames", input});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "converter: " + input + ": warning: " + input +
                         ".2.kpal is left from an earlier run\n");
    EXPECT_TRUE(file_exists(input + ".2.kpal"));
    write_bytes(input + ".07.kpal", k_earlier);  // another padding: not one of this run's
    r = run_converter({"--frames", input});
    EXPECT_EQ(r.err, "converter: " + input + ": warning: " + input +
                         ".2.kpal and 1 more frame files are left from an earlier run\n");
    r = run_converter({"--frames", "-q", input});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_bytes(input + ".07.kpal"), k_earlier);
}

// ---- --skip-existing, --verbose, --quiet ------------------------------------

// An output that exists is left as it is and said to be, without failing;
// --quiet leaves the line out.
TEST(SkipExisting, LeavesAnExistingOutputAndSaysSo) {
    TempDir dir;
    write_bytes(dir.file("a.bmp"), two_colour_bmp());
    write_bytes(dir.file("b.bmp"), two_colour_bmp());
    write_bytes(dir.file("a.bmp.kpal"), k_earlier);
    auto r = run_converter({"--skip-existing", dir.file("a.bmp"), dir.file("b.bmp")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "converter: " + dir.file("a.bmp") + ": skipped: " + dir.file("a.bmp.kpal") +
                         " exists\n");
    EXPECT_EQ(read_bytes(dir.file("a.bmp.kpal")), k_earlier);
    EXPECT_EQ(read_bytes(dir.file("b.bmp.kpal")), two_colour_kpal());
    r = run_converter({"-q", "--skip-existing", dir.file("a.bmp")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_bytes(dir.file("a.bmp.kpal")), k_earlier);
}

// --verbose: one line a file written, with its size and colours.
TEST(Verbose, SaysEachFileWritten) {
    TempDir dir;
    write_bytes(dir.file("a.bmp"), two_colour_bmp());
    const auto r = run_converter({"--verbose", "-o", dir.file("o.kpal"), dir.file("a.bmp")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::size_t bytes = read_bytes(dir.file("o.kpal")).size();
    EXPECT_EQ(r.err, "converter: " + dir.file("o.kpal") + ": written, 2 x 1, 2 colours, " +
                         std::to_string(bytes) + " bytes\n");
}

// ---- The lines of a batch ------------------------------------------------------

// Whichever worker is done first, the lines come in the order of the files:
// a slow failure first, quick ones after it, a warning among them. Run a few
// times, since the order of the workers changes from run to run.
TEST(BatchLines, ComeInTheOrderOfTheFiles) {
    TempDir dir;
    std::vector<std::string> args;
    std::string expected;
    // Many colours to count on a large picture: the slowest to fail.
    std::vector<std::uint32_t> pixels(std::size_t{1200} * 1200);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFF;
    const std::string slow = dir.file("slow.bmp");
    write_bytes(slow, testing_support::make_bmp24(1200, 1200, pixels));
    args.push_back(slow);
    for (int i = 0; i < 12; ++i) {
        const std::string name = dir.file("quick" + std::to_string(i) + ".bmp");
        args.push_back(name);
        if (i % 3 == 1) {
            write_bytes(name, two_colour_bmp());
            write_bytes(name + ".kpal", k_earlier);
            expected += "converter: " + name + ": skipped: " + name + ".kpal exists\n";
        } else {
            expected += "converter: " + name + ": No such file or directory\n";
        }
    }
    const auto counted = run_converter({slow});
    ASSERT_EQ(counted.exit_code, 1);
    expected = counted.err + expected;
    for (int run = 0; run < 4; ++run) {
        const auto r = run_converter([&] {
            std::vector<std::string> all = {"--skip-existing"};
            all.insert(all.end(), args.begin(), args.end());
            return all;
        }());
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, expected) << "run " << run;
    }
}

}  // namespace
