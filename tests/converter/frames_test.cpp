// SPDX-License-Identifier: GPL-3.0-or-later
// --frames over the outputs of an earlier run, and with --save-palette: the
// frame files of an animation are replaced all together or not at all, and
// the palette file holds the palette the frame files carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "format-cpp/reader.hpp"
#include "tests/converter/animated_gif.hpp"
#include "tests/support/bmp_builder.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_helpers.hpp"

namespace {

using testing_support::Bytes;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;
using Files = std::map<std::string, Bytes>;

constexpr int k_frames = 5;
const std::vector<base::Rgb> k_colours = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, 0x808080};

std::string frame_file(int n) { return "walk.gif." + std::to_string(n) + ".kpal"; }

// Frame f holds the colours f % 5, (f + 1) % 5 and (f + 2) % 5 in stripes, so
// together the frames have all five colours, in the order 0, 1, 2, 3, 4.
Bytes walk_gif() {
    std::vector<std::vector<std::uint8_t>> frames;
    for (int f = 0; f < k_frames; ++f) {
        std::vector<std::uint8_t> pixels(12 * 6);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>((static_cast<std::size_t>(f) + i % 3) % 5);
        frames.push_back(pixels);
    }
    return testing_support::make_animated_gif(12, 6, k_colours, frames);
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Earlier outputs for frames 0, 1 and 3 and for the other picture.
Files earlier_files() {
    Files files = {{"walk.gif", walk_gif()},
                   {"small.bmp", testing_support::make_noise_bmp8(16, 8, 2)},
                   {"small.bmp.kpal", text_bytes("earlier small")}};
    for (int n : {0, 1, 3}) files[frame_file(n)] = text_bytes("earlier " + std::to_string(n));
    return files;
}

Files files_in(const TempDir& dir) {
    Files files;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        files[e.path().filename().string()] =
            e.is_directory() ? text_bytes("(folder)") : read_bytes(e.path().string());
    }
    return files;
}

std::vector<base::Rgb> palette_of(const Bytes& kpal) {
    format::MemorySource source(kpal);
    format::Picture picture;
    if (format::read_kpal(source, picture) != format::ReadStatus::ok) return {};
    return {picture.palette.begin(), picture.palette.begin() + picture.palette_size};
}

// The colours of a .hex palette file, one RRGGBB a line.
std::vector<base::Rgb> hex_palette(const Bytes& file) {
    std::vector<base::Rgb> colours;
    const std::string text(file.begin(), file.end());
    for (std::size_t at = 0; at + 6 <= text.size(); at = text.find('\n', at) + 1) {
        const unsigned long v = std::stoul(text.substr(at, 6), nullptr, 16);
        colours.push_back(static_cast<base::Rgb>((v >> 16) | (v & 0xFF00) | ((v & 0xFF) << 16)));
        if (text.find('\n', at) == std::string::npos) break;
    }
    return colours;
}

testing_support::ProgramResult convert(const TempDir& dir, std::vector<std::string> options) {
    options.push_back(dir.file("walk.gif"));
    options.push_back(dir.file("small.bmp"));
    return testing_support::run_program(KPAL_CONVERTER_PATH, options, {}, 60);
}

// What stands in the way of one frame's output.
enum class Obstacle { none, folder, read_only };

struct ReplaceCase {
    const char* name;
    int frame;  // whose output cannot be replaced
    Obstacle obstacle;
    const char* reason;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class FramesOverEarlierOutputs : public ::testing::TestWithParam<ReplaceCase> {};

// A second run replaces every frame file; one frame file that cannot be
// replaced, first, among or after the earlier ones, leaves them all as they
// were (bytes and names), adds no frame file and no temporary, and the other
// picture is converted.
TEST_P(FramesOverEarlierOutputs, AreReplacedAllOrNone) {
    const ReplaceCase& c = GetParam();
    const TempDir dir;
    Files before = earlier_files();
    for (const auto& [name, bytes] : before) write_bytes(dir.file(name), bytes);
    const std::string blocked = dir.file(frame_file(c.frame));
    if (c.obstacle == Obstacle::folder) {
        std::filesystem::remove(blocked);
        std::filesystem::create_directory(blocked);
        before[frame_file(c.frame)] = text_bytes("(folder)");
    } else if (c.obstacle == Obstacle::read_only) {
        std::filesystem::permissions(blocked, std::filesystem::perms::all,
                                     std::filesystem::perm_options::remove);
        std::filesystem::permissions(blocked, std::filesystem::perms::owner_read,
                                     std::filesystem::perm_options::add);
    }
    const auto r = convert(dir, {"--frames"});
    Files now = files_in(dir);
    ASSERT_TRUE(now.count("small.bmp.kpal"));
    EXPECT_NE(now["small.bmp.kpal"], before["small.bmp.kpal"]) << "the other picture is converted";
    now.erase("small.bmp.kpal");
    before.erase("small.bmp.kpal");
    if (c.obstacle == Obstacle::none) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        for (int n = 0; n < k_frames; ++n)
            EXPECT_EQ(palette_of(now[frame_file(n)]), k_colours) << frame_file(n);
        return;
    }
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, "converter: " + blocked + ": cannot write output: " + c.reason + "\n");
    EXPECT_EQ(now, before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FramesOverEarlierOutputs,
    ::testing::Values(ReplaceCase{"all_replaced", 0, Obstacle::none, ""},
                      ReplaceCase{"first_a_folder", 0, Obstacle::folder, "Is a directory"},
                      ReplaceCase{"middle_a_folder", 2, Obstacle::folder, "Is a directory"},
                      ReplaceCase{"last_a_folder", 4, Obstacle::folder, "Is a directory"},
                      ReplaceCase{"earlier_read_only", 3, Obstacle::read_only,
                                  "the output is read-only"}),
    testing_support::CaseName{});

struct SavedCase {
    const char* name;
    std::vector<std::string> options;
    std::size_t colours;  // in the palette
};

void PrintTo(const SavedCase& c, std::ostream* os) { *os << c.name; }

class FramesSavePalette : public ::testing::TestWithParam<SavedCase> {};

// --save-palette writes the one palette of all frames, the one every frame
// file carries: their colours in order of first occurrence, or those chosen.
TEST_P(FramesSavePalette, HoldsThePaletteOfTheFrames) {
    const SavedCase& c = GetParam();
    const TempDir dir;
    write_bytes(dir.file("walk.gif"), walk_gif());
    std::vector<std::string> args = c.options;
    for (const char* a : {"--frames", "--save-palette"}) args.emplace_back(a);
    args.push_back(dir.file("walk.hex"));
    args.push_back(dir.file("walk.gif"));
    const auto r = testing_support::run_program(KPAL_CONVERTER_PATH, args, {}, 60);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<base::Rgb> saved = hex_palette(read_bytes(dir.file("walk.hex")));
    EXPECT_EQ(saved.size(), c.colours);
    if (c.colours == k_colours.size()) {
        EXPECT_EQ(saved, k_colours);
    }
    for (int n = 0; n < k_frames; ++n)
        EXPECT_EQ(palette_of(read_bytes(dir.file(frame_file(n)))), saved) << frame_file(n);
}

INSTANTIATE_TEST_SUITE_P(Cases, FramesSavePalette,
                         ::testing::Values(SavedCase{"own_colours", {}, 5},
                                           SavedCase{"reduced", {"--colours", "3"}, 3}),
                         testing_support::CaseName{});

// When the frames cannot be written, no palette is saved: an earlier palette
// file stays as it was, and the line names the frame file.
TEST(FramesSavePalette, NotWrittenWhenTheFramesFail) {
    const TempDir dir;
    write_bytes(dir.file("walk.gif"), walk_gif());
    write_bytes(dir.file("walk.hex"), text_bytes("earlier palette\n"));
    std::filesystem::create_directory(dir.file(frame_file(3)));
    const auto r = testing_support::run_program(
        KPAL_CONVERTER_PATH,
        {"--frames", "--save-palette", dir.file("walk.hex"), dir.file("walk.gif")}, {}, 60);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err,
              "converter: " + dir.file(frame_file(3)) + ": cannot write output: Is a directory\n");
    EXPECT_EQ(read_bytes(dir.file("walk.hex")), text_bytes("earlier palette\n"));
    EXPECT_EQ(files_in(dir).size(), 3u) << "a frame file or temporary was left";
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool k_address_sanitizer = true;
#else
constexpr bool k_address_sanitizer = false;
#endif

struct LimitCase {
    const char* name;
    const char* limit;  // of descriptors, for sh's ulimit
    bool written;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class FramesUnderADescriptorLimit : public ::testing::TestWithParam<LimitCase> {};

// Every frame file is held open until all take their names: an animation of
// more frames than the soft limit of descriptors allows uses what the hard
// limit allows; beyond that it fails whole, with one line, leaving nothing.
TEST_P(FramesUnderADescriptorLimit, AreAllWrittenOrNone) {
    const LimitCase& c = GetParam();
    if (k_address_sanitizer) GTEST_SKIP() << "the limits do not work under the sanitizers";
    constexpr int k_many = 80;
    std::vector<std::vector<std::uint8_t>> frames;
    for (int f = 0; f < k_many; ++f)
        frames.push_back({static_cast<std::uint8_t>(f % 5), static_cast<std::uint8_t>(f / 20)});
    const TempDir dir;
    write_bytes(dir.file("many.gif"), testing_support::make_animated_gif(2, 1, k_colours, frames));
    const auto r = testing_support::run_program(
        "/bin/sh",
        {"-c", std::string("ulimit ") + c.limit + " && exec \"$0\" \"$@\"", KPAL_CONVERTER_PATH,
         "--frames", dir.file("many.gif")},
        {}, 60);
    const std::size_t files = files_in(dir).size();
    if (c.written) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(files, std::size_t{k_many + 1});
    } else {
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_TRUE(r.err.starts_with("converter: " + dir.file("many.gif."))) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(files, 1u) << "a frame file or temporary was left";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FramesUnderADescriptorLimit,
                         ::testing::Values(LimitCase{"soft_limit", "-Sn 32", true},
                                           LimitCase{"hard_limit", "-n 32", false}),
                         testing_support::CaseName{});

}  // namespace
