// SPDX-License-Identifier: GPL-3.0-or-later
// kpal-thumbnail over failing calls: the nth call of one kind fails, for
// every n until the thumbnail makes fewer calls of that kind. Each run writes
// the thumbnail a run without the fault writes (exit 0), or says in one line
// which file failed and why (exit 1), keeps the earlier thumbnail and leaves
// nothing else. A failing look-up of a name changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/faults/sweep.hpp"
#include "tests/support/bmp_builder.hpp"
#include "tests/support/convert_bytes.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_helpers.hpp"

namespace {

using testing_support::Bytes;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

using fault_sweep::k_earlier;

// The picture is made once and shared by each faulted run, so the thumbnails compared come from
// the same input bytes.
struct Fixture {
    Bytes kpal;       // the picture
    Bytes thumbnail;  // what a run without faults writes
};

// The faultless run and the faulted ones take the same input name, output name and size, so that
// their thumbnails can be compared byte for byte.
std::vector<std::string> arguments(const TempDir& dir) {
    return {dir.file("in.kpal"), dir.file("out.png"), "256"};
}

const Fixture& fixture() {
    static const Fixture* made = [] {
        auto* f = new Fixture;
        std::vector<std::uint8_t> indices(600 * 400);
        for (std::size_t i = 0; i < indices.size(); ++i)
            indices[i] = static_cast<std::uint8_t>((i % 600) / 3 + i / 6000);
        std::vector<testing_support::Rgb> palette(256);
        for (std::size_t c = 0; c < palette.size(); ++c)
            palette[c] = static_cast<testing_support::Rgb>(c * 0x030507u);
        const TempDir dir;
        f->kpal = testing_support::convert_bytes(
            dir.file("in.bmp"), testing_support::make_bmp8(600, 400, indices, palette));
        write_bytes(dir.file("in.kpal"), f->kpal);
        const auto r = testing_support::run_program(KPAL_FAULT_THUMBNAILER_PATH, arguments(dir),
                                                    {"-KPAL_FAULT"}, 60);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        f->thumbnail = read_bytes(dir.file("out.png"));
        return f;
    }();
    return *made;
}

// The same error in two forms: `error` goes into the environment of the program, `code` gives the
// text its message must contain.
struct ThumbnailFault {
    const char* name;
    const char* call;
    const char* error;  // as KPAL_FAULT names it
    int code;
};

// One run checked against the promise; true when the fault fired.
bool run_and_check(const ThumbnailFault& c, const std::string& nth) {
    SCOPED_TRACE(std::string(c.call) + " call " + nth);
    const TempDir dir;
    write_bytes(dir.file("in.kpal"), fixture().kpal);
    write_bytes(dir.file("out.png"), k_earlier);
    const std::string fired = dir.path().string() + ".fired";
    const auto r = testing_support::run_program(
        KPAL_FAULT_THUMBNAILER_PATH, arguments(dir),
        {"KPAL_FAULT=" + std::string(c.call) + ":" + nth + ":" + c.error,
         "KPAL_FAULT_FIRED=" + fired},
        60);
    const bool hit = std::filesystem::remove(fired);
    EXPECT_EQ(fault_sweep::entries_in(dir.path()), 2u) << "a temporary was left behind";
    // A name that cannot be looked up is compared with the other by its
    // spelling, and the two differ: the thumbnail is made all the same.
    if (std::string(c.call) == "stat") {
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    if (r.exit_code == 0) {
        EXPECT_EQ(read_bytes(dir.file("out.png")), fixture().thumbnail);
        EXPECT_EQ(r.err, "");
        return hit;
    }
    if (r.exit_code != 1) {
        ADD_FAILURE() << "exit " << r.exit_code << ": " << r.err;
        return false;
    }
    EXPECT_EQ(read_bytes(dir.file("out.png")), k_earlier);
    const bool named = r.err.starts_with("kpal-thumbnail: " + dir.file("out.png") + ": ") ||
                       r.err.starts_with("kpal-thumbnail: " + dir.file("in.kpal") + ": ");
    EXPECT_TRUE(named) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(std::strerror(c.code)), std::string::npos) << r.err;
    return hit;
}

class ThumbnailerFaults : public ::testing::TestWithParam<ThumbnailFault> {};

TEST_P(ThumbnailerFaults, KeepThePromise) {
    const ThumbnailFault& c = GetParam();
    // With false the sweep counts n up from 1 and stops at the first run that returns false or
    // fails a check.
    fault_sweep::sweep(false, [&](const std::string& nth) { return run_and_check(c, nth); });
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ThumbnailerFaults,
    ::testing::Values(ThumbnailFault{"write_enospc", "write", "ENOSPC", ENOSPC},
                      ThumbnailFault{"read_eio", "read", "EIO", EIO},
                      ThumbnailFault{"open_eacces", "open", "EACCES", EACCES},
                      ThumbnailFault{"fsync_eio", "fsync", "EIO", EIO},
                      ThumbnailFault{"linkat_enospc", "linkat", "ENOSPC", ENOSPC},
                      ThumbnailFault{"rename_eacces", "rename", "EACCES", EACCES},
                      ThumbnailFault{"close_eio", "close", "EIO", EIO},
                      ThumbnailFault{"stat_eio", "stat", "EIO", EIO}),
    testing_support::CaseName{});

}  // namespace
