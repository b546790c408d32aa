// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer as a user runs it, without a display: arguments, files that
// cannot be shown, exit codes and the one line on stderr for each failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "format-cpp/kpal.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_bytes;
using Bytes = std::vector<std::uint8_t>;

// Runs the viewer as a child process on small hand-made KPAL files and compares exit code, stdout
// and stderr with exact expectations. The byte helpers build a file from a header, a palette and
// run-length pairs; the parameterised test writes the same set of files into a fresh folder for
// each case and lets the case choose arguments and environment. In cases and expected messages "@"
// stands for that folder, whose path is not known until the test runs. Separate tests cover the
// answers on stdout and a picture too large for a limited address space.
Bytes header(int width, int height, std::uint8_t encoding, std::uint16_t offset,
             std::uint8_t count) {
    format::Header h;
    h.width = static_cast<std::int16_t>(width);
    h.height = static_cast<std::int16_t>(height);
    h.encoding = encoding;
    h.data_offset = offset;
    h.colour_count = count;
    const auto b = format::encode_header(h);
    return Bytes(b.begin(), b.end());
}

// Takes its first part by value and appends to that copy, so the shared constants can be passed
// without being changed.
Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One palette colour (3 bytes), then the pair 2, 0: a run of two pixels of index 0, just enough
// for 2 x 1. The data offset 19 is the 16 header bytes plus those 3.
const Bytes k_good = join(header(2, 1, 1, 19, 1), {0xFF, 0, 0, 2, 0});
// The same data under a 2 x 2 header: 4 pixels are needed and the run gives 2.
const Bytes k_short = join(header(2, 2, 1, 19, 1), {0xFF, 0, 0, 2, 0});

// One run of the viewer and what must come of it. In these cases exit code 2 goes with a usage
// error and 1 with a file or display that cannot be used.
struct ProgramCase {
    const char* name;
    std::vector<std::string> args;  // "@name" is a file of the test's folder
    std::vector<std::string> env;   // besides no DISPLAY and no WAYLAND_DISPLAY
    int exit_code;
    std::string err;  // the whole of stderr, "@" standing for the folder
};

// Test names and failure messages show the case by its name.
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

// The instantiated cases run as "Cases/ViewerProgram", so the plain tests further down can use the
// bare suite name without a clash.
class ViewerProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ViewerProgram, ExitsWithItsCodeAndSaysWhy) {
    const ProgramCase& c = GetParam();
    TempDir dir;
    write_bytes(dir.file("good.kpal"), k_good);
    write_bytes(dir.file("short.kpal"), k_short);
    write_bytes(dir.file("empty.kpal"), Bytes{});
    // The magic alone is enough to count as a KPAL file: the case expects a complaint about 0 x 0
    // pixels, not about the format.
    write_bytes(dir.file("magic.kpal"), Bytes{'L', 'A', 'P', 'K'});
    // Differs from good.kpal in the first four bytes only, so nothing but the magic can be the
    // reason for its refusal.
    write_bytes(dir.file("wrong.kpal"),
                join({'K', 'P', 'A', 'L'}, Bytes(k_good.begin() + 4, k_good.end())));
    // The run of 6 would fill 3 x 2 pixels, so here and in tall.kpal only the sign of one
    // dimension stands in the way.
    write_bytes(dir.file("wide.kpal"), join(header(-3, 2, 1, 19, 1), {0xFF, 0, 0, 6, 0}));
    write_bytes(dir.file("tall.kpal"), join(header(3, -2, 1, 19, 1), {0xFF, 0, 0, 6, 0}));
    write_bytes(dir.file("flat.kpal"), join(header(3, 0, 1, 19, 1), {0xFF, 0, 0, 6, 0}));
    std::filesystem::create_directory(dir.path() / "folder");
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here. A
    // viewer that tried would run into the time limit.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);

    std::vector<std::string> args;
    // Only a leading "@" is replaced: "@good.kpal" becomes a path in the folder, while "--" or
    // "/dev/zero" goes through as it is.
    for (const std::string& a : c.args)
        args.push_back(a.starts_with("@") ? dir.file(a.substr(1)) : a);
    std::vector<std::string> env = {"-DISPLAY", "-WAYLAND_DISPLAY", "-SDL_VIDEODRIVER"};
    // The case's entries must follow the removals, since they apply in order; "DISPLAY=:59999"
    // placed before "-DISPLAY" would be lost.
    env.insert(env.end(), c.env.begin(), c.env.end());
    const auto r = run_program(KPAL_VIEWER_PATH, args, env, 20);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    std::string want = c.err;
    // Each replacement is followed by a search from the front, so the folder's own path must not
    // contain "@". A message with two lines, as for short.kpal, has both of its marks replaced.
    for (std::size_t at; (at = want.find('@')) != std::string::npos;)
        want.replace(at, 1, dir.path().string() + "/");
    // Compared whole, so an extra warning from the viewer or a library fails the case too.
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(r.out, "");
}

// The cases append the reason in brackets, which differs between an unset DISPLAY and a video
// driver that shows nothing.
const std::string k_no_display = "no display to show the picture on";
// Expected on stderr with exit code 2 after a usage error and on stdout with 0 after --help, so
// the viewer has to print the same text in both places.
const std::string k_usage =
    "usage: viewer [--help] [--version] [--] FILE.kpal\n"
    "Shows the picture of the KPAL file FILE.kpal in a window.\n"
    "  -h, --help     show this text and exit\n"
    "  -V, --version  show the version and exit\n"
    "  --             end of options: the argument after it is the file\n";

// The cases also fix the order of the viewer's checks. Arguments come first: an unknown option
// wins even when a good file follows. Then comes the file: a bad one is reported as such although
// there is no display either. The display comes last, and short.kpal shows that missing pixel data
// is reported without ending the run, as the display message still follows. An empty argument
// alone is a usage error, but with another argument after it, it is taken as an empty file name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewerProgram,
    ::testing::Values(
        ProgramCase{"no_argument", {}, {}, 2, k_usage},
        ProgramCase{"only_empty_argument", {""}, {}, 2, k_usage},
        ProgramCase{"only_the_end_of_options", {"--"}, {}, 2, k_usage},
        ProgramCase{"end_of_options",
                    {"--", "--help"},
                    {},
                    1,
                    "viewer: --help: No such file or directory\n"},
        // An argument that starts with a dash is an option or a usage error,
        // whatever follows it; after "--" it is a file name.
        ProgramCase{"name_starting_with_a_dash",
                    {"-x.kpal", "@good.kpal"},
                    {},
                    2,
                    "viewer: unknown option -x.kpal\n"},
        ProgramCase{"unknown_option_near_one",
                    {"--hepl"},
                    {},
                    2,
                    "viewer: unknown option --hepl (did you mean --help?)\n"},
        ProgramCase{"dash_name_after_the_end_of_options",
                    {"--", "-x.kpal"},
                    {},
                    1,
                    "viewer: -x.kpal: No such file or directory\n"},
        ProgramCase{"lone_dash_is_a_file", {"-"}, {}, 1, "viewer: -: No such file or directory\n"},
        ProgramCase{"slash_question_is_a_name_here",
                    {"/?"},
                    {},
                    1,
                    "viewer: /?: No such file or directory\n"},
        ProgramCase{
            "empty_first_argument", {"", "@good.kpal"}, {}, 1, "viewer: : empty file name\n"},
        ProgramCase{"missing_file",
                    {"@missing.kpal"},
                    {},
                    1,
                    "viewer: @missing.kpal: No such file or directory\n"},
        // A name cannot break the line or reach the terminal as a command.
        ProgramCase{"control_characters_in_the_name",
                    {"@new\nline\x1b[2J.kpal"},
                    {},
                    1,
                    "viewer: @new\\nline\\x1b[2J.kpal: No such file or directory\n"},
        ProgramCase{"backslash_in_the_name",
                    {"@a\\nb.kpal"},
                    {},
                    1,
                    "viewer: @a\\\\nb.kpal: No such file or directory\n"},
        ProgramCase{"directory", {"@folder"}, {}, 1, "viewer: @folder: is a directory\n"},
        ProgramCase{"fifo_is_not_read", {"@fifo"}, {}, 1, "viewer: @fifo: is a FIFO, not a file\n"},
        ProgramCase{"device_is_not_read",
                    {"/dev/zero"},
                    {},
                    1,
                    "viewer: /dev/zero: is a device, not a file\n"},
        ProgramCase{"empty_file",
                    {"@empty.kpal"},
                    {},
                    1,
                    "viewer: @empty.kpal: Fehler: Kein richtiges KPAL-File.\n"},
        ProgramCase{"wrong_magic",
                    {"@wrong.kpal"},
                    {},
                    1,
                    "viewer: @wrong.kpal: Fehler: Kein richtiges KPAL-File.\n"},
        ProgramCase{"only_the_magic",
                    {"@magic.kpal"},
                    {},
                    1,
                    "viewer: @magic.kpal: no picture can be made of 0 x 0 pixels\n"},
        ProgramCase{"negative_width",
                    {"@wide.kpal"},
                    {},
                    1,
                    "viewer: @wide.kpal: no picture can be made of -3 x 2 pixels\n"},
        ProgramCase{"negative_height",
                    {"@tall.kpal"},
                    {},
                    1,
                    "viewer: @tall.kpal: no picture can be made of 3 x -2 pixels\n"},
        ProgramCase{"height_0",
                    {"@flat.kpal"},
                    {},
                    1,
                    "viewer: @flat.kpal: no picture can be made of 3 x 0 pixels\n"},
        ProgramCase{"no_display",
                    {"@good.kpal", "ignored"},
                    {},
                    1,
                    "viewer: @good.kpal: " + k_no_display + " (DISPLAY is not set)\n"},
        ProgramCase{"no_display_after_not_enough_data",
                    {"@short.kpal"},
                    {},
                    1,
                    "viewer: @short.kpal: Error: Not enough data!\nviewer: @short.kpal: " +
                        k_no_display + " (DISPLAY is not set)\n"},
        ProgramCase{
            "unreachable_display",
            {"@good.kpal"},
            {"DISPLAY=:59999"},
            1,
            "viewer: @good.kpal: cannot open the display (DISPLAY=:59999): x11 not available\n"},
        // Drivers that show nothing; nobody could close such a window.
        ProgramCase{"offscreen_video_driver",
                    {"@good.kpal"},
                    {"DISPLAY=:59999", "SDL_VIDEODRIVER=offscreen"},
                    1,
                    "viewer: @good.kpal: " + k_no_display +
                        " (video driver \"offscreen\" shows nothing)\n"},
        ProgramCase{
            "dummy_video_driver",
            {"@good.kpal"},
            {"DISPLAY=:59999", "SDL_VIDEODRIVER=dummy"},
            1,
            "viewer: @good.kpal: " + k_no_display + " (video driver \"dummy\" shows nothing)\n"}),
    [](const ::testing::TestParamInfo<ProgramCase>& param_info) {
        // GoogleTest needs these names to be unique and made of letters, digits and underscores.
        return std::string(param_info.param.name);
    });

// --help and --version answer on stdout, whatever else is named.
TEST(ViewerProgram, HelpAndVersionAnswerOnStandardOutput) {
    // The second list names a file that does not exist, before the option: help must still win,
    // with exit code 0 and nothing on stderr.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"missing.kpal", "--help"},
          std::vector<std::string>{"-h"}}) {
        const auto r = run_program(KPAL_VIEWER_PATH, args, {"-DISPLAY", "-WAYLAND_DISPLAY"}, 20);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, k_usage);
        EXPECT_EQ(r.err, "");
    }
    for (const char* version : {"--version", "-V"}) {
        const auto r =
            run_program(KPAL_VIEWER_PATH, {version}, {"-DISPLAY", "-WAYLAND_DISPLAY"}, 20);
        EXPECT_EQ(r.exit_code, 0);
        // rfind with position 0 can match only at the very start, so this tests the prefix and
        // leaves the version after it open.
        EXPECT_EQ(r.out.rfind("viewer (kpal) ", 0), 0u) << r.out;
        // One newline means one line of output, with nothing printed after the version.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

#if defined(__SANITIZE_ADDRESS__)
// A constant instead of an #if around the test keeps the test compiled in both builds and lets it
// show up as skipped.
constexpr bool k_address_sanitizer = true;
#else
constexpr bool k_address_sanitizer = false;
#endif

// The shell sets the limit, in KiB, and then execs the viewer, so the limit carries over and the
// exit code is the viewer's own. Program and file arrive as $0 and $1, which spares quoting them
// inside the script.
TEST(ViewerProgram, PictureTooLargeForTheMemoryIsRefused) {
    // The sanitizer reserves far more address space than the limit allows.
    if (k_address_sanitizer)
        GTEST_SKIP() << "address space limits do not work under AddressSanitizer";
    TempDir dir;
    const std::string file = dir.file("huge.kpal");
    // 32767 is the largest value a signed 16-bit dimension can hold. The file itself is only a few
    // bytes long, so the memory asked for comes from the header, not from the data.
    write_bytes(file, join(header(32767, 32767, 1, 19, 1), {0xFF, 0, 0, 0, 0}));
    // 1 GiB of indices cannot fit under a 256 MiB address space limit.
    const auto r = run_program(
        "/bin/sh", {"-c", "ulimit -v 262144; exec \"$0\" \"$1\"", KPAL_VIEWER_PATH, file},
        {"-DISPLAY", "-WAYLAND_DISPLAY"}, 20);
    EXPECT_EQ(r.exit_code, 1);
    // Having the exact message as well as the code tells an orderly refusal from some other
    // failure. There is no display here either, so the memory error has to come before that check.
    EXPECT_EQ(r.err,
              "viewer: " + file + ": not enough memory for a picture of 32767 x 32767 pixels\n");
}

}  // namespace
