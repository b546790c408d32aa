// SPDX-License-Identifier: GPL-3.0-or-later
// --frames under every fault of the calls beneath it, with the outputs of an
// earlier run present for some frames: the nth call of one kind fails, for
// every n until the run makes fewer calls of that kind. The frames of the
// animation are written all or none: either every frame file is as a run
// without the fault writes it, or every earlier frame file is as it was (its
// bytes and its name) and no other one is there; one line names the file the
// fault met with the system's reason, exit 1, and the other picture is
// converted. No temporary is left, but for an earlier file that cannot be
// removed once every frame has its name: that is said in a warning and goes
// with the next run in the folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/converter/animated_gif.hpp"
#include "tests/faults/sweep.hpp"
#include "tests/support/bmp_builder.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_helpers.hpp"

namespace {

using testing_support::Bytes;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

constexpr int k_frames = 5;
// The frames that have an earlier output; the others have none.
const std::set<int> k_earlier_frames = {0, 1, 3};

std::string frame_file(int n) { return "walk.gif." + std::to_string(n) + ".kpal"; }

Bytes earlier_bytes(const std::string& name) { return Bytes(name.begin(), name.end()); }

Bytes walk_gif() {
    const std::vector<base::Rgb> colours = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, 0x808080};
    std::vector<std::vector<std::uint8_t>> frames;
    for (int f = 0; f < k_frames; ++f) {
        std::vector<std::uint8_t> pixels(24 * 12);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>((i / 3 + static_cast<std::size_t>(f)) % 5);
        frames.push_back(pixels);
    }
    return testing_support::make_animated_gif(24, 12, colours, frames);
}

struct Fixture {
    std::map<std::string, Bytes> pictures;
    std::map<std::string, Bytes> outputs;  // of a run without faults, by name
};

std::vector<std::string> arguments(const TempDir& dir) {
    return {"--frames", dir.file("walk.gif"), dir.file("small.bmp")};
}

const Fixture& fixture() {
    static const Fixture made = [] {
        Fixture f;
        f.pictures["walk.gif"] = walk_gif();
        f.pictures["small.bmp"] = testing_support::make_noise_bmp8(64, 48, 2);
        const TempDir dir;
        for (const auto& [name, bytes] : f.pictures) write_bytes(dir.file(name), bytes);
        const auto r = testing_support::run_program(KPAL_FAULT_CONVERTER_PATH, arguments(dir),
                                                    {"-KPAL_FAULT"}, 60);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = e.path().filename().string();
            if (!f.pictures.count(name)) f.outputs[name] = read_bytes(e.path().string());
        }
        EXPECT_EQ(f.outputs.size(), std::size_t{k_frames + 1});
        return f;
    }();
    return made;
}

// The files of the folder by name: the pictures, the earlier outputs.
std::map<std::string, Bytes> earlier_state() {
    std::map<std::string, Bytes> files = fixture().pictures;
    for (int n : k_earlier_frames) files[frame_file(n)] = earlier_bytes(frame_file(n));
    files["small.bmp.kpal"] = earlier_bytes("small.bmp.kpal");
    return files;
}

std::map<std::string, Bytes> files_in(const TempDir& dir) {
    std::map<std::string, Bytes> files;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        files[e.path().filename().string()] = read_bytes(e.path().string());
    return files;
}

// The part of the folder that belongs to one picture: its outputs.
std::map<std::string, Bytes> outputs_of(const std::map<std::string, Bytes>& files,
                                        const std::string& picture) {
    std::map<std::string, Bytes> out;
    for (const auto& [name, bytes] : files) {
        if (name.starts_with(picture + ".")) out[name] = bytes;
    }
    return out;
}

struct FaultCase {
    const char* name;
    const char* call;
    int error;
    bool named = false;  // outputs with a temporary name from the start
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

std::string error_name(int error) {
    static const std::map<int, std::string> names = {
        {EIO, "EIO"}, {ENOSPC, "ENOSPC"}, {EACCES, "EACCES"}, {EROFS, "EROFS"}};
    return names.at(error);
}

// One picture's outputs: all new (true), or all as they were, and then the
// line names the picture or one of its files.
bool new_or_as_before(const std::map<std::string, Bytes>& now, const std::string& picture,
                      const std::string& err, const TempDir& dir) {
    const auto outputs = outputs_of(now, picture);
    if (outputs == outputs_of(fixture().outputs, picture)) return true;
    EXPECT_EQ(outputs, outputs_of(earlier_state(), picture))
        << picture << ": its outputs are neither all new nor all as they were";
    EXPECT_TRUE(err.starts_with("converter: " + dir.file(picture)))
        << picture << " failed, but the line says: " << err;
    return false;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++n;
    return n;
}

// Takes the files that are neither pictures nor outputs out of `files`.
std::vector<std::string> take_others(std::map<std::string, Bytes>& files) {
    std::set<std::string> known;
    for (const auto* kind : {&fixture().pictures, &fixture().outputs})
        for (const auto& [name, bytes] : *kind) known.insert(name);
    for (const auto& [name, bytes] : earlier_state()) known.insert(name);
    std::vector<std::string> others;
    for (auto it = files.begin(); it != files.end();) {
        if (known.count(it->first)) {
            ++it;
            continue;
        }
        others.push_back(it->first);
        it = files.erase(it);
    }
    return others;
}

// One run; true when the fault fired.
bool run_and_check(const FaultCase& c, long nth) {
    const TempDir dir;
    for (const auto& [name, bytes] : earlier_state()) write_bytes(dir.file(name), bytes);
    const std::string fired =
        (dir.path().parent_path() / (dir.path().filename().string() + ".fired")).string();
    const std::vector<std::string> env = {
        "KPAL_FAULT=" + std::string(c.call) + ":" + std::to_string(nth) + ":" + error_name(c.error),
        "KPAL_FAULT_FIRED=" + fired, c.named ? "KPAL_FAULT_NAMED=1" : "-KPAL_FAULT_NAMED"};
    const auto r = testing_support::run_program(KPAL_FAULT_CONVERTER_PATH, arguments(dir), env, 60);
    const bool hit = std::filesystem::remove(fired);
    SCOPED_TRACE(std::string(c.call) + " call " + std::to_string(nth) + " fails with " +
                 error_name(c.error) + (c.named ? ", named temporaries" : ""));
    auto now = files_in(dir);
    const std::vector<std::string> others = take_others(now);
    const bool gif_new = new_or_as_before(now, "walk.gif", r.err, dir);
    const bool bmp_new = new_or_as_before(now, "small.bmp", r.err, dir);
    const std::size_t lines = count_of(r.err, "\n");
    const std::size_t left = count_of(r.err, ": warning: cannot remove ");
    if (r.exit_code == 0) {
        EXPECT_TRUE(gif_new && bmp_new);
        EXPECT_EQ(lines, left) << r.err;
    } else {
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_TRUE(hit) << r.err;
        EXPECT_EQ(lines, 1u) << r.err;
        EXPECT_NE(gif_new, bmp_new) << "one picture fails, the other is converted: " << r.err;
    }
    if (lines > left) {
        EXPECT_NE(r.err.find(std::strerror(c.error)), std::string::npos)
            << "the line does not give the reason: " << r.err;
    }
    // No temporary, but for the earlier files a warning says it could not
    // remove; the next run in the folder removes those.
    EXPECT_EQ(others.size(), left) << "a temporary was left behind: " << r.err;
    if (!others.empty()) {
        const auto again = testing_support::run_program(
            KPAL_FAULT_CONVERTER_PATH, {dir.file("small.bmp")}, {"-KPAL_FAULT"}, 60);
        EXPECT_EQ(again.exit_code, 0) << again.err;
        auto after = files_in(dir);
        EXPECT_EQ(take_others(after), std::vector<std::string>{}) << "the next run left them";
    }
    return hit;
}

class FramesFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FramesFaults, AllFramesOrNone) {
    const FaultCase& c = GetParam();
    fault_sweep::sweep(false,
                       [&](const std::string& nth) { return run_and_check(c, std::stol(nth)); });
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FramesFaults,
    ::testing::Values(
        FaultCase{"open_eacces", "open", EACCES},
        FaultCase{"open_enospc_named", "open", ENOSPC, true}, FaultCase{"read_eio", "read", EIO},
        FaultCase{"write_enospc", "write", ENOSPC},
        FaultCase{"write_eio_named", "write", EIO, true}, FaultCase{"fsync_eio", "fsync", EIO},
        FaultCase{"close_eio", "close", EIO}, FaultCase{"close_eio_named", "close", EIO, true},
        FaultCase{"linkat_enospc", "linkat", ENOSPC}, FaultCase{"rename_eacces", "rename", EACCES},
        FaultCase{"rename_erofs_named", "rename", EROFS, true},
        FaultCase{"unlink_eio", "unlink", EIO},
        FaultCase{"unlink_eacces_named", "unlink", EACCES, true}),
    testing_support::CaseName{});

}  // namespace
