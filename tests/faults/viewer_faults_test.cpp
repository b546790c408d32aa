// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer over failing calls: a KPAL file read while the nth call of one
// kind fails, for every n until the reading makes fewer calls of that kind.
// Each run shows the picture a run without the fault shows (exit 0, the same
// lines), or shows nothing and says in one line which file failed and why
// (exit 1); never a crash, never a hang. Interrupted calls and short reads,
// at every other call, change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/faults/sweep.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_helpers.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::TempDir;
using testing_support::write_bytes;

// A picture of 400 x 300 pixels, runs and noise in 200 colours (some 30
// reads of the file); `cut`, the same file ending within its pixel data,
// which the viewer shows as far as it goes.
enum class Fixture { whole, cut };

Bytes kpal_file(Fixture fixture) {
    const int width = 400;
    const int height = 300;
    std::vector<std::uint8_t> indices(std::size_t(width) * height);
    std::uint32_t state = 7;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        state = state * 1103515245u + 12345u;
        indices[i] =
            static_cast<std::uint8_t>(i % width < 150 ? (i / 700) % 200 : (state >> 16) % 200);
    }
    std::vector<base::Rgb> palette(200);
    for (std::size_t c = 0; c < palette.size(); ++c)
        palette[c] = static_cast<base::Rgb>(c * 0x010305u);
    testing_support::VectorSink sink;
    EXPECT_TRUE(format::write_kpal(sink, width, height, palette, indices));
    if (fixture == Fixture::cut) sink.bytes.resize(sink.bytes.size() * 2 / 3);
    return sink.bytes;
}

struct ViewerFault {
    const char* name;
    const char* call;
    const char* error;  // as KPAL_FAULT names it
    int code;           // its errno; 0 for a short read
    Fixture fixture;
    bool every = false;  // every other call instead of each one in turn
};

void PrintTo(const ViewerFault& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> k_no_display = {"-DISPLAY", "-WAYLAND_DISPLAY", "-SDL_VIDEODRIVER"};

testing_support::ProgramResult view(const TempDir& dir, std::vector<std::string> env) {
    env.insert(env.end(), k_no_display.begin(), k_no_display.end());
    return testing_support::run_program(KPAL_FAULT_VIEWER_PATH, {dir.file("in.kpal")}, env, 20);
}

// The text with the folder's name (which differs from run to run) as "@".
std::string folder_as_at(const std::string& text, const TempDir& dir) {
    const std::string folder = dir.path().string() + "/";
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(folder, from)) != std::string::npos;
         from = at + folder.size())
        out.append(text, from, at - from).append("@");
    return out.append(text, from);
}

// What a run without faults shows and says.
const testing_support::ProgramResult& clean_run(Fixture fixture) {
    static std::map<Fixture, testing_support::ProgramResult> made;
    if (const auto found = made.find(fixture); found != made.end()) return found->second;
    const TempDir dir;
    write_bytes(dir.file("in.kpal"), kpal_file(fixture));
    auto r = view(dir, {"-KPAL_FAULT"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out, "");
    r.err = folder_as_at(r.err, dir);
    return made[fixture] = r;
}

struct Sweep {
    bool named_seen = false;  // a failure line has named the file
};

// One run checked against the promise; true when the fault fired.
bool run_and_check(const ViewerFault& c, const std::string& nth, Sweep& sweep) {
    SCOPED_TRACE(std::string(c.call) + " call " + nth + " fails with " + c.error);
    const auto& clean = clean_run(c.fixture);
    const TempDir dir;
    write_bytes(dir.file("in.kpal"), kpal_file(c.fixture));
    const std::string fired = dir.path().string() + ".fired";
    const auto r = view(dir, {"KPAL_FAULT=" + std::string(c.call) + ":" + nth + ":" + c.error,
                              "KPAL_FAULT_FIRED=" + fired});
    const bool hit = std::filesystem::remove(fired);
    EXPECT_FALSE(r.timed_out);
    const std::string err = folder_as_at(r.err, dir);

    if (!hit || c.code == EINTR || c.code == 0 || r.exit_code == 0) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, clean.out) << "the picture shown is not the file's";
        EXPECT_EQ(err, clean.err);
        return hit;
    }
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "") << "a picture was shown after a failure";
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // Only before the viewer knows which file it reads may it not say so.
    const bool named = err.starts_with("viewer: @in.kpal: ");
    if (named) {
        sweep.named_seen = true;
    } else {
        EXPECT_TRUE(c.code == ENOMEM && !sweep.named_seen && err == "viewer: out of memory\n")
            << "the line does not name the file: " << err;
    }
    const std::string reason = c.code == ENOMEM ? "memory" : std::strerror(c.code);
    EXPECT_NE(err.find(reason), std::string::npos) << "the line does not give the reason: " << err;
    return hit;
}

class ViewerFaults : public ::testing::TestWithParam<ViewerFault> {};

TEST_P(ViewerFaults, ShowTheFileOrSayWhyNot) {
    const ViewerFault& c = GetParam();
    Sweep sweep;
    fault_sweep::sweep(c.every,
                       [&](const std::string& nth) { return run_and_check(c, nth, sweep); });
}

// The viewer reads the file once from its start and never seeks.
INSTANTIATE_TEST_SUITE_P(
    ViewerCalls, ViewerFaults,
    ::testing::Values(ViewerFault{"open_eacces", "open", "EACCES", EACCES, Fixture::whole},
                      ViewerFault{"fstat_eio", "fstat", "EIO", EIO, Fixture::whole},
                      ViewerFault{"read_eio", "read", "EIO", EIO, Fixture::whole},
                      ViewerFault{"read_eio_cut", "read", "EIO", EIO, Fixture::cut},
                      ViewerFault{"alloc_enomem", "alloc", "ENOMEM", ENOMEM, Fixture::whole},
                      ViewerFault{"alloc_enomem_cut", "alloc", "ENOMEM", ENOMEM, Fixture::cut},
                      ViewerFault{"every_read_short", "read", "short", 0, Fixture::whole, true},
                      ViewerFault{"every_read_short_cut", "read", "short", 0, Fixture::cut, true},
                      ViewerFault{"every_read_eintr", "read", "EINTR", EINTR, Fixture::whole, true},
                      ViewerFault{"every_open_eintr", "open", "EINTR", EINTR, Fixture::whole,
                                  true}),
    testing_support::CaseName{});

}  // namespace
