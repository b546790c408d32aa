// SPDX-License-Identifier: GPL-3.0-or-later
// The converter never writes an output onto one of its inputs or onto
// another output of the same run, however the names are spelt: such a
// command line is a usage error of one line, and nothing is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "format-cpp/writer.hpp"
#include "tests/converter/animated_gif.hpp"
#include "tests/support/bmp_builder.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_helpers.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

// The folder every case starts from: a picture, a KPAL file, an animation
// of two frames and an empty folder.
void fill(const TempDir& dir) {
    // Two pixels of different colours; the converter's output for this picture is in.bmp.kpal, the
    // name that many cases below aim at.
    write_bytes(dir.file("in.bmp"), testing_support::make_bmp24(2, 1, {0x0000FF, 0x00FF00}, false));
    testing_support::VectorSink kpal;
    const std::vector<format::Rgb> palette = {0x0000FF, 0xFF0000};
    // One index a pixel into the two-entry palette. ASSERT_TRUE compiles only in a function
    // returning void, and on failure it leaves fill at once, before in.kpal, anim.gif and sub are
    // made.
    ASSERT_TRUE(format::write_kpal(kpal, 2, 1, palette, Bytes{0, 1}));
    write_bytes(dir.file("in.kpal"), kpal.bytes);
    // Two frames of two indices each, the second with the pixels swapped, so that the frames
    // differ.
    write_bytes(dir.file("anim.gif"),
                testing_support::make_animated_gif(2, 1, {0x0000FF, 0x00FF00}, {{0, 1}, {1, 0}}));
    // The folder has to exist for names such as sub/../in.kpal to resolve: the system looks up sub
    // before it steps back out of it.
    fs::create_directory(dir.file("sub"));
}

// Every file under the folder with its bytes, and every link with its target.
std::vector<std::pair<std::string, Bytes>> snapshot(const TempDir& dir) {
    std::vector<std::pair<std::string, Bytes>> entries;
    // By default the iterator does not descend into linked folders, so the link "here" to "." in
    // one case causes no endless walk.
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
        const std::string path = e.path().string();
        // Links are asked about first because is_regular_file follows them: a link to in.kpal
        // would otherwise be recorded as a second copy of that file, and a change of its target
        // could go unseen.
        if (e.is_symlink()) {
            const std::string target = fs::read_symlink(e.path()).string();
            // The target's text stands in for file contents: link.kpal is recorded as the seven
            // bytes "in.kpal".
            entries.emplace_back(path, Bytes(target.begin(), target.end()));
        } else if (e.is_regular_file()) {
            entries.emplace_back(path, read_bytes(path));
        }
    }
    // Directory order is unspecified, so the entries are sorted by path to let two snapshots be
    // compared with ==.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Makes a separate file with the same bytes, so in the cases that use it the clash comes from the
// name alone, unlike those with hard links. copy_file throws if the target is already there.
void copy(const TempDir& dir, const char* from, const char* to) {
    fs::copy_file(dir.file(from), dir.file(to));
}

// The names in args are relative, which lets the expected message be a fixed text although the
// temporary folder differs from run to run.
struct Case {
    const char* name;
    std::vector<std::string> args;  // run in the folder
    // A plain function pointer, so a lambda given here can capture nothing. It is called without a
    // null check; a case with nothing to add passes no_setup.
    void (*setup)(const TempDir& dir);
    const char* err;  // the line, less "converter: " and "; nothing was written\n"
};

// Found by GoogleTest through the argument's namespace; without it a failing case would be printed
// as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void no_setup(const TempDir&) {}

class SameFile : public ::testing::TestWithParam<Case> {};

TEST_P(SameFile, IsAUsageErrorAndNothingIsWritten) {
    const Case& c = GetParam();
    TempDir dir;
    fill(dir);
    c.setup(dir);
    // Taken after setup, so the links and copies a case adds count as part of the starting state.
    const auto before = snapshot(dir);
    const auto r =
        testing_support::run_program(KPAL_CONVERTER_PATH, c.args, {}, 60, dir.path().string());
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    // The whole of stderr is compared, so a second line or an extra warning fails the case too.
    EXPECT_EQ(r.err, std::string("converter: ") + c.err + "; nothing was written\n");
    // Catches a new file, a leftover temporary, changed bytes and a link replaced or pointed
    // elsewhere.
    EXPECT_EQ(snapshot(dir), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SameFile,
    ::testing::Values(
        // --save-palette onto the picture it is made from.
        Case{"save_palette_onto_the_input",
             {"--save-palette", "in.kpal", "in.kpal"},
             no_setup,
             "--save-palette in.kpal would overwrite the picture in.kpal"},
        Case{"save_palette_onto_the_input_by_dot",
             {"--save-palette", "./in.kpal", "in.kpal"},
             no_setup,
             "--save-palette ./in.kpal would overwrite the picture in.kpal"},
        Case{"save_palette_onto_the_input_by_dotdot",
             {"--save-palette", "sub/../in.kpal", "in.kpal"},
             no_setup,
             "--save-palette sub/../in.kpal would overwrite the picture in.kpal"},
        Case{"save_palette_onto_the_input_by_symbolic_link",
             {"--save-palette", "link.kpal", "in.kpal"},
             [](const TempDir& d) { fs::create_symlink("in.kpal", d.file("link.kpal")); },
             "--save-palette link.kpal would overwrite the picture in.kpal"},
        Case{"save_palette_onto_the_input_by_hard_link",
             {"--save-palette", "hard.kpal", "in.kpal"},
             [](const TempDir& d) { fs::create_hard_link(d.file("in.kpal"), d.file("hard.kpal")); },
             "--save-palette hard.kpal would overwrite the picture in.kpal"},
        // --save-palette onto an output that does not exist yet.
        Case{"save_palette_onto_the_output",
             {"--save-palette", "./in.bmp.kpal", "in.bmp"},
             no_setup,
             "--save-palette ./in.bmp.kpal would overwrite in.bmp.kpal (the output of "
             "in.bmp)"},
        Case{"save_palette_onto_the_output_through_a_linked_folder",
             {"--save-palette", "here/in.bmp.kpal", "in.bmp"},
             [](const TempDir& d) { fs::create_directory_symlink(".", d.file("here")); },
             "--save-palette here/in.bmp.kpal would overwrite in.bmp.kpal (the output of in.bmp)"},
        // --save-palette onto a frame, whatever the number of digits.
        Case{"save_palette_onto_frame_0",
             {"--frames", "--save-palette", "anim.gif.0.kpal", "anim.gif"},
             no_setup,
             "--save-palette anim.gif.0.kpal would overwrite the frames of anim.gif "
             "(anim.gif.N.kpal)"},
        Case{"save_palette_onto_a_frame_of_more_digits",
             {"--frames", "--save-palette", "sub/../anim.gif.0041.kpal", "anim.gif"},
             no_setup,
             "--save-palette sub/../anim.gif.0041.kpal would overwrite the frames of anim.gif "
             "(anim.gif.N.kpal)"},
        Case{"save_palette_onto_a_frame_there_by_link",
             {"--frames", "--save-palette", "pal.kpal", "anim.gif"},
             [](const TempDir& d) {
                 // Puts a file where frame 1 would go, so that the link made next has an existing
                 // target.
                 copy(d, "in.kpal", "anim.gif.1.kpal");
                 // The target is relative to the link's own folder and needs no dir.file; the link
                 // itself does, since the test process runs elsewhere. Nothing in the name
                 // pal.kpal suggests a frame, so only following the link reveals the clash.
                 fs::create_symlink("anim.gif.1.kpal", d.file("pal.kpal"));
             },
             "--save-palette pal.kpal would overwrite the frames of anim.gif (anim.gif.N.kpal)"},
        // Outputs onto pictures of the same run, and onto each other.
        Case{"output_onto_another_picture",
             {"in.bmp", "in.bmp.kpal"},
             [](const TempDir& d) { copy(d, "in.kpal", "in.bmp.kpal"); },
             "in.bmp.kpal (the output of in.bmp) would overwrite the picture in.bmp.kpal"},
        Case{"output_onto_a_hard_link_of_another_picture",
             {"in.bmp", "in.kpal"},
             [](const TempDir& d) {
                 // The output name in.bmp.kpal and the input in.kpal are now one file under two
                 // unrelated names, which comparing paths, even resolved ones, cannot show.
                 fs::create_hard_link(d.file("in.kpal"), d.file("in.bmp.kpal"));
             },
             "in.bmp.kpal (the output of in.bmp) would overwrite the picture in.kpal"},
        Case{"frames_onto_another_picture",
             {"--frames", "anim.gif", "./anim.gif.1.kpal"},
             [](const TempDir& d) { copy(d, "in.kpal", "anim.gif.1.kpal"); },
             "the frames of anim.gif (anim.gif.N.kpal) would overwrite the picture "
             "./anim.gif.1.kpal"},
        Case{"output_onto_the_palette_file",
             {"--palette", "in.bmp.kpal", "in.bmp"},
             [](const TempDir& d) { copy(d, "in.kpal", "in.bmp.kpal"); },
             "in.bmp.kpal (the output of in.bmp) would overwrite the palette file in.bmp.kpal"},
        Case{"save_palette_onto_the_palette_file",
             {"--palette", "in.kpal", "--save-palette", "./in.kpal", "in.bmp"},
             no_setup,
             "--save-palette ./in.kpal would overwrite the palette file in.kpal"},
        Case{"output_onto_a_frame",
             {"--frames", "anim.gif", "anim.gif.3"},
             [](const TempDir& d) { copy(d, "in.bmp", "anim.gif.3"); },
             "anim.gif.3.kpal (the output of anim.gif.3) would overwrite the frames of anim.gif "
             "(anim.gif.N.kpal)"}),
    testing_support::CaseName());

// Names that only look alike are other files, and those runs go ahead.
TEST(SameFileNot, NamesOfOtherFilesAreConverted) {
    // Outputs add .kpal to the whole input name: in.kpal gives in.kpal.kpal, which leaves
    // in.kpal.kpal.kpal free. For frames, x1 is not a number and anim.gif.1.kpal.gpl does not end
    // in .kpal, so neither fits anim.gif.N.kpal.
    const std::vector<std::vector<std::string>> runs = {
        {"--save-palette", "in.bmp.gpl", "in.bmp"},
        {"--save-palette", "in.kpal.kpal.kpal", "in.kpal"},
        {"in.bmp", "in.kpal"},
        {"--palette", "in.kpal", "in.kpal"},  // read twice, written once
        // One picture named twice writes the same bytes twice.
        {"in.bmp", "sub/../in.bmp"},
        {"--frames", "anim.gif", "./anim.gif"},
        {"--frames", "--save-palette", "anim.gif.x1.kpal", "anim.gif"},
        {"--frames", "--save-palette", "anim.gif.1.kpal.gpl", "anim.gif"},
    };
    for (const auto& args : runs) {
        // A new folder for each run, so that no output of an earlier one is there to clash with.
        TempDir dir;
        fill(dir);
        const auto r =
            testing_support::run_program(KPAL_CONVERTER_PATH, args, {}, 60, dir.path().string());
        // EXPECT rather than ASSERT, so one refused run does not hide the rest. Each list above
        // has at least two entries, which args[1] relies on.
        EXPECT_EQ(r.exit_code, 0) << args[1] << ": " << r.err;
    }
}

}  // namespace
