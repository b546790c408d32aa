// SPDX-License-Identifier: GPL-3.0-or-later
// The converter's promise under every fault of the calls beneath it: a batch
// converted while the nth call of one kind fails, for every n until the batch
// makes fewer calls of that kind than n. Each run either writes every output
// as a run without the fault does (exit 0), or names the one file the fault
// met in one line with the system's reason (exit 1), keeps that file's
// earlier output, converts the others, and leaves no temporary behind.
// Interrupted calls and short transfers, at every other call, change nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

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

using fault_sweep::k_earlier;
using fault_sweep::small_jpeg;
using fault_sweep::small_png;

// One large picture (256 colours in noise: a raw KPAL file of 8 MiB, some
// 260 writes and a few dozen reads), two small ones, and a small PNG and JPEG
// picture, whose libraries' allocations fail in turn too; or, for runs that
// reduce the colours, a medium picture in place of the large one.
struct Batch {
    std::vector<std::string> names;
    std::vector<std::string> options;  // of the converter, before the files
    std::map<std::string, Bytes> pictures;
    std::map<std::string, Bytes> outputs;  // what a run without faults writes
};

std::vector<std::string> paths_in(const TempDir& dir, const Batch& batch) {
    std::vector<std::string> paths = batch.options;
    for (const auto& name : batch.names) paths.push_back(dir.file(name));
    return paths;
}

void lay_out(const TempDir& dir, const Batch& batch, bool earlier_outputs) {
    for (const auto& [name, bytes] : batch.pictures) {
        write_bytes(dir.file(name), bytes);
        if (earlier_outputs) write_bytes(dir.file(name + ".kpal"), k_earlier);
    }
}

Batch make_batch(const std::vector<std::string>& options) {
    Batch b;
    b.options = options;
    if (options.empty()) {
        b.pictures["large.bmp"] = testing_support::make_noise_bmp8(4096, 2048, 1);
        b.pictures["small.png"] = small_png();
        b.pictures["small.jpg"] = small_jpeg();
    } else {
        b.pictures["medium.bmp"] = testing_support::make_noise_bmp8(256, 128, 1);
    }
    b.pictures["small.bmp"] = testing_support::make_noise_bmp8(64, 48, 2);
    b.pictures["tiny.bmp"] = testing_support::make_noise_bmp8(3, 2, 3);
    for (const auto& [name, bytes] : b.pictures) b.names.push_back(name);
    return b;
}

// The batch for these options, with the outputs of a run without faults.
const Batch& batch(const std::vector<std::string>& options) {
    static std::map<std::vector<std::string>, Batch> made;
    if (const auto found = made.find(options); found != made.end()) return found->second;
    Batch& b = made[options] = make_batch(options);
    const TempDir dir;
    lay_out(dir, b, false);
    const auto r = testing_support::run_program(KPAL_FAULT_CONVERTER_PATH, paths_in(dir, b),
                                                {"-KPAL_FAULT"}, 120);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const auto& name : b.names) b.outputs[name] = read_bytes(dir.file(name + ".kpal"));
    return b;
}

struct FaultCase {
    const char* name;
    const char* call;
    int error;                              // 0: a short transfer
    bool every = false;                     // every other call instead of each one in turn
    bool named = false;                     // outputs with a temporary name from the start
    std::vector<std::string> options = {};  // of the converter
};

std::string error_name(int error) {
    static const std::map<int, std::string> names = {
        {0, "short"},       {EINTR, "EINTR"},   {EIO, "EIO"},     {ENOSPC, "ENOSPC"},
        {EDQUOT, "EDQUOT"}, {EACCES, "EACCES"}, {EROFS, "EROFS"}, {ENOMEM, "ENOMEM"},
        {EAGAIN, "EAGAIN"}, {ELOOP, "ELOOP"}};
    return names.at(error);
}

// One run: what it did, checked against the promise. Returns true when the
// fault fired (so the next n is worth a run).
bool run_and_check(const FaultCase& c, const std::string& nth) {
    const Batch& b = batch(c.options);
    const TempDir dir;
    lay_out(dir, b, true);
    const std::string fired =
        (dir.path().parent_path() / (dir.path().filename().string() + ".fired")).string();
    std::vector<std::string> env = {
        "KPAL_FAULT=" + std::string(c.call) + ":" + nth + ":" + error_name(c.error),
        "KPAL_FAULT_FIRED=" + fired};
    env.push_back(c.named ? "KPAL_FAULT_NAMED=1" : "-KPAL_FAULT_NAMED");
    const auto r =
        testing_support::run_program(KPAL_FAULT_CONVERTER_PATH, paths_in(dir, b), env, 120);
    const bool hit = std::filesystem::remove(fired);
    SCOPED_TRACE(std::string(c.call) + " call " + nth + " fails with " + error_name(c.error) +
                 (c.named ? ", named temporaries" : ""));

    if (r.exit_code != 0 && r.exit_code != 1) {
        ADD_FAILURE() << "exit " << r.exit_code << ": " << r.err;
        return false;
    }
    // A thread that cannot start only means fewer threads at work; a name
    // that cannot be looked up or a folder that cannot be listed only leaves
    // the names to be compared by their spelling, and these differ.
    const std::string call = c.call;
    const bool identity = call == "stat" || call == "opendir" || call == "readdir";
    if (c.error == EINTR || c.error == 0 || c.error == EAGAIN || identity || !hit) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    // Every file is either written as without the fault or named in the one
    // line, with its earlier output kept.
    std::size_t lines = 0;
    for (char ch : r.err) lines += ch == '\n';
    EXPECT_EQ(lines, r.exit_code == 0 ? 0u : 1u) << r.err;
    for (const auto& name : b.names) {
        const std::string output = dir.file(name + ".kpal");
        const Bytes now = read_bytes(output);
        if (now == b.outputs.at(name)) continue;
        EXPECT_EQ(now, k_earlier) << name << " holds neither its output nor the earlier one";
        const bool named = r.err.starts_with("converter: " + dir.file(name) + ": ") ||
                           r.err.starts_with("converter: " + output + ": ");
        EXPECT_TRUE(named) << name << " failed, but the line says: " << r.err;
    }
    if (r.exit_code == 1 && c.error != ENOMEM) {
        EXPECT_NE(r.err.find(std::strerror(c.error)), std::string::npos)
            << "the line does not give the reason: " << r.err;
    }
    if (r.exit_code == 1 && c.error == ENOMEM) {
        EXPECT_NE(r.err.find("memory"), std::string::npos) << r.err;
    }
    // Nothing but the pictures and their outputs.
    EXPECT_EQ(fault_sweep::entries_in(dir.path()), 2 * b.names.size())
        << "a temporary was left behind";
    return hit;
}

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class ConverterFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ConverterFaults, KeepThePromise) {
    const FaultCase& c = GetParam();
    fault_sweep::sweep(c.every, [&](const std::string& nth) { return run_and_check(c, nth); });
}

// ---- Standard input and output ---------------------------------------------

struct StreamFaultCase {
    const char* name;
    const char* call;
    int error;  // 0: a short transfer
};

void PrintTo(const StreamFaultCase& c, std::ostream* os) { *os << c.name; }

class StandardStreamFaults : public ::testing::TestWithParam<StreamFaultCase> {};

// A picture from standard input to standard output while the nth read or
// write fails: the KPAL file whole on stdout (exit 0), or one line naming the
// picture with the system's reason (exit 1), and after a failed read nothing
// on stdout. Interrupted and short transfers change nothing.
TEST_P(StandardStreamFaults, WholeOrOneLine) {
    const StreamFaultCase& c = GetParam();
    const TempDir dir;
    write_bytes(dir.file("in.bmp"), testing_support::make_noise_bmp8(300, 200, 4));
    const auto run = [&](std::vector<std::string> env) {
        env.push_back("KPAL_TEST_STDIN=" + dir.file("in.bmp"));
        return testing_support::run_program("/bin/sh",
                                            {"-c", "exec \"$0\" \"$@\" <\"$KPAL_TEST_STDIN\"",
                                             KPAL_FAULT_CONVERTER_PATH, "-o", "-", "-"},
                                            env, 120);
    };
    const auto clean = run({"-KPAL_FAULT"});
    ASSERT_EQ(clean.exit_code, 0) << clean.err;
    const std::string fired = dir.file("fired");
    fault_sweep::sweep(false, [&](const std::string& nth) {
        const auto r =
            run({"KPAL_FAULT=" + std::string(c.call) + ":" + nth + ":" + error_name(c.error),
                 "KPAL_FAULT_FIRED=" + fired, "-KPAL_FAULT_NAMED"});
        const bool hit = std::filesystem::remove(fired);
        SCOPED_TRACE(std::string(c.call) + " call " + nth + " fails with " + error_name(c.error));
        if (!hit || c.error == EINTR || c.error == 0 || r.exit_code == 0) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.out, clean.out);
            return hit;
        }
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_TRUE(r.err.starts_with("converter: -: ")) << r.err;
        EXPECT_NE(r.err.find(std::strerror(c.error)), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        if (std::string(c.call) == "read") {
            EXPECT_EQ(r.out, "");
        }
        return hit;
    });
}

INSTANTIATE_TEST_SUITE_P(Calls, StandardStreamFaults,
                         ::testing::Values(StreamFaultCase{"read_eio", "read", EIO},
                                           StreamFaultCase{"read_eintr", "read", EINTR},
                                           StreamFaultCase{"read_short", "read", 0},
                                           StreamFaultCase{"write_enospc", "write", ENOSPC},
                                           StreamFaultCase{"write_eintr", "write", EINTR},
                                           StreamFaultCase{"write_short", "write", 0}),
                         testing_support::CaseName{});

// The folder of --out-dir and the one above it made, each failing in turn:
// one line naming the folder, exit 1, before any picture is read, and
// nothing written.
TEST(OutDirFaults, AFolderThatCannotBeMadeIsOneLine) {
    const std::string fired_name = "fired";
    fault_sweep::sweep(false, [&](const std::string& nth) {
        const TempDir dir;
        write_bytes(dir.file("a.bmp"), testing_support::make_noise_bmp8(8, 8, 4));
        const std::string fired = dir.file(fired_name);
        const auto r = testing_support::run_program(
            KPAL_FAULT_CONVERTER_PATH, {"--out-dir", dir.file("new/sub"), dir.file("a.bmp")},
            {"KPAL_FAULT=mkdir:" + nth + ":ENOSPC", "KPAL_FAULT_FIRED=" + fired}, 60);
        const bool hit = std::filesystem::remove(fired);
        SCOPED_TRACE("mkdir call " + nth + " fails with ENOSPC");
        if (!hit) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            return false;
        }
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "converter: " + dir.file("new/sub") +
                             ": cannot make the folder for --out-dir: " + std::strerror(ENOSPC) +
                             "\n");
        EXPECT_FALSE(std::filesystem::exists(dir.file("new/sub")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("a.bmp.kpal")));
        return true;
    });
}

// Each kind with the errors a real machine gives it.
// --shared reads every picture twice. A picture the first reading cannot
// read is not in the palette, so it must fail then, with its line, even when
// the second reading would succeed: it is never written onto a palette chosen
// without it.
TEST(SharedPaletteFaults, APictureUnreadForThePaletteFailsWithItsLine) {
    const Batch& b = batch({"--shared", "--colours", "16"});
    const TempDir dir;
    lay_out(dir, b, true);
    const auto r = testing_support::run_program(KPAL_FAULT_CONVERTER_PATH, paths_in(dir, b),
                                                {"KPAL_FAULT=read:1:EIO"}, 120);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::string first = b.names.front();
    EXPECT_NE(r.err.find(dir.file(first) + ": read error: "), std::string::npos) << r.err;
    EXPECT_EQ(read_bytes(dir.file(first + ".kpal")), k_earlier);
}

// A run refused because two of its names are one file stays refused, with
// its one line and nothing written, whichever look-up or listing fails: each
// clash below is seen by two ways that share no call (the file and its
// place, or the place and the spelling), and a name that cannot be examined
// loses one of them only.
struct RefusedCase {
    const char* name;
    const char* call;
    int error;
    std::vector<std::string> args;  // "@" stands for the folder
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedRunFaults : public ::testing::TestWithParam<RefusedCase> {};

// One run: a.png with its earlier output and an earlier frame file.
bool run_refused(const RefusedCase& c, const std::string& nth) {
    static const Bytes picture = small_png();
    const TempDir dir;
    write_bytes(dir.file("a.png"), picture);
    for (const char* earlier : {"a.png.kpal", "a.png.3.kpal"})
        write_bytes(dir.file(earlier), k_earlier);
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(a.starts_with("@") ? dir.path().string() + a.substr(1) : a);
    const std::string fired = dir.path().string() + ".fired";
    const auto r = testing_support::run_program(
        KPAL_FAULT_CONVERTER_PATH, args,
        {"KPAL_FAULT=" + std::string(c.call) + ":" + nth + ":" + error_name(c.error),
         "KPAL_FAULT_FIRED=" + fired},
        60);
    const bool hit = std::filesystem::remove(fired);
    SCOPED_TRACE(std::string(c.call) + " call " + nth + " fails with " + error_name(c.error));
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_TRUE(r.err.starts_with("converter: ")) << r.err;
    EXPECT_NE(r.err.find(" would overwrite "), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("; nothing was written\n")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(read_bytes(dir.file("a.png")), picture);
    EXPECT_EQ(read_bytes(dir.file("a.png.kpal")), k_earlier);
    EXPECT_EQ(read_bytes(dir.file("a.png.3.kpal")), k_earlier);
    EXPECT_EQ(fault_sweep::entries_in(dir.path()), 3u) << "something was written";
    return hit;
}

TEST_P(RefusedRunFaults, StaysRefused) {
    const RefusedCase& c = GetParam();
    fault_sweep::sweep(false, [&](const std::string& nth) { return run_refused(c, nth); });
}

// A frame file spelt through "./" is seen by its place and, once the folder
// is listed, by its file; both need the folder looked up. When a look-up
// fails, its spelling without the "./" still names the frame.
INSTANTIATE_TEST_SUITE_P(
    Calls, RefusedRunFaults,
    ::testing::Values(RefusedCase{"stat_eio_palette_onto_the_output",
                                  "stat",
                                  EIO,
                                  {"--save-palette", "@/./a.png.kpal", "@/a.png"}},
                      RefusedCase{"stat_eio_palette_onto_a_frame",
                                  "stat",
                                  EIO,
                                  {"--frames", "--save-palette", "@/a.png.3.kpal", "@/a.png"}},
                      RefusedCase{"stat_eio_palette_onto_a_frame_through_dot",
                                  "stat",
                                  EIO,
                                  {"--frames", "--save-palette", "@/./a.png.3.kpal", "@/a.png"}},
                      RefusedCase{"opendir_eacces_palette_onto_a_frame",
                                  "opendir",
                                  EACCES,
                                  {"--frames", "--save-palette", "@/./a.png.3.kpal", "@/a.png"}},
                      RefusedCase{"readdir_eio_palette_onto_a_frame",
                                  "readdir",
                                  EIO,
                                  {"--frames", "--save-palette", "@/./a.png.3.kpal", "@/a.png"}}),
    testing_support::CaseName{});

INSTANTIATE_TEST_SUITE_P(
    Calls, ConverterFaults,
    ::testing::Values(
        FaultCase{"write_enospc", "write", ENOSPC},
        FaultCase{"write_eio_named", "write", EIO, false, true}, FaultCase{"read_eio", "read", EIO},
        FaultCase{"open_eacces", "open", EACCES},
        FaultCase{"open_enospc_named", "open", ENOSPC, false, true},
        FaultCase{"fstat_eio", "fstat", EIO}, FaultCase{"lseek_eio", "lseek", EIO},
        FaultCase{"fsync_eio", "fsync", EIO},
        FaultCase{"fsync_edquot_named", "fsync", EDQUOT, false, true},
        FaultCase{"close_eio", "close", EIO},
        FaultCase{"close_eio_named", "close", EIO, false, true},
        FaultCase{"linkat_enospc", "linkat", ENOSPC}, FaultCase{"rename_eacces", "rename", EACCES},
        FaultCase{"rename_erofs_named", "rename", EROFS, false, true},
        FaultCase{"alloc_enomem", "alloc", ENOMEM},
        FaultCase{"alloc_enomem_reduced", "alloc", ENOMEM, false, false, {"--colours", "16"}},
        FaultCase{"thread_eagain", "thread", EAGAIN},
        FaultCase{"thread_eagain_reduced", "thread", EAGAIN, false, false, {"--colours", "16"}},
        // The names are looked up before any picture is read: a batch without
        // the large picture does as well (--no-dither alone changes nothing).
        FaultCase{"stat_eio", "stat", EIO, false, false, {"--no-dither"}},
        FaultCase{"stat_eloop_frames", "stat", ELOOP, false, false, {"--frames"}},
        FaultCase{"opendir_eacces_frames", "opendir", EACCES, false, false, {"--frames"}},
        FaultCase{"readdir_eio_frames", "readdir", EIO, false, false, {"--frames"}},
        FaultCase{"every_write_short", "write", 0, true},
        FaultCase{"every_read_short", "read", 0, true},
        FaultCase{"every_write_eintr", "write", EINTR, true},
        FaultCase{"every_read_eintr", "read", EINTR, true},
        FaultCase{"every_open_eintr", "open", EINTR, true},
        FaultCase{"every_fsync_eintr", "fsync", EINTR, true},
        FaultCase{"every_linkat_eintr", "linkat", EINTR, true},
        FaultCase{"every_rename_eintr", "rename", EINTR, true},
        FaultCase{"every_rename_eintr_named", "rename", EINTR, true, true},
        FaultCase{"every_close_eintr", "close", EINTR, true}),
    testing_support::CaseName{});

}  // namespace
