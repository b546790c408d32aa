// SPDX-License-Identifier: GPL-3.0-or-later
// kpal-export's promise under failing look-ups of its names: a name that
// cannot be examined is compared by its spelling, so a batch whose names
// differ is exported as without the fault, and a run refused because two of
// its names are one file stays refused, with its one line and nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "format-cpp/kpal.hpp"
#include "format-cpp/writer.hpp"
#include "tests/faults/sweep.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_helpers.hpp"

namespace {

using testing_support::Bytes;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

using fault_sweep::k_earlier;

// A small KPAL picture of `colours` colours.
Bytes kpal_file(int width, int height, int colours) {
    std::vector<format::Rgb> palette;
    for (int i = 0; i < colours; ++i) {
        const auto v = static_cast<std::uint8_t>(i * 255 / colours);
        palette.push_back(format::palette_colour(v, static_cast<std::uint8_t>(255 - v), v));
    }
    Bytes indices(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<std::uint8_t>(i % colours);
    testing_support::VectorSink sink;
    format::write_kpal(sink, width, height, palette, indices);
    return sink.bytes;
}

const Bytes& picture_a() {
    static const Bytes bytes = kpal_file(5, 3, 4);
    return bytes;
}
const Bytes& picture_b() {
    static const Bytes bytes = kpal_file(7, 2, 200);
    return bytes;
}

struct ExportRun {
    testing_support::ProgramResult result;
    bool fired = false;
};

// kpal-export with the nth call of the kind failing (none for an empty nth).
ExportRun run_export(const TempDir& dir, const std::vector<std::string>& args,
                     const std::string& nth, const std::string& fault = "stat:%:EIO") {
    std::vector<std::string> paths;
    for (const std::string& a : args)
        paths.push_back(a.starts_with("@") ? dir.path().string() + a.substr(1) : a);
    const std::string fired = dir.path().string() + ".fired";
    const std::vector<std::string> env =
        nth.empty() ? std::vector<std::string>{"-KPAL_FAULT"}
                    : std::vector<std::string>{"KPAL_FAULT=" + fault.substr(0, fault.find('%')) +
                                                   nth + fault.substr(fault.find('%') + 1),
                                               "KPAL_FAULT_FIRED=" + fired};
    ExportRun run{testing_support::run_program(KPAL_FAULT_EXPORTER_PATH, paths, env, 60)};
    run.fired = std::filesystem::remove(fired);
    return run;
}

void lay_out_batch(const TempDir& dir) {
    write_bytes(dir.file("a.kpal"), picture_a());
    write_bytes(dir.file("b.kpal"), picture_b());
    write_bytes(dir.file("a.kpal.png"), k_earlier);
    write_bytes(dir.file("b.kpal.png"), k_earlier);
}

TEST(ExporterFaults, ABatchWhoseNamesCannotBeLookedUpIsExportedAsItIs) {
    const std::vector<std::string> args = {"@/a.kpal", "@/./b.kpal"};
    Bytes want_a, want_b;
    {
        const TempDir dir;
        lay_out_batch(dir);
        const ExportRun plain = run_export(dir, args, "");
        ASSERT_EQ(plain.result.exit_code, 0) << plain.result.err;
        want_a = read_bytes(dir.file("a.kpal.png"));
        want_b = read_bytes(dir.file("b.kpal.png"));
    }
    fault_sweep::sweep(false, [&](const std::string& nth) {
        const TempDir dir;
        lay_out_batch(dir);
        const ExportRun run = run_export(dir, args, nth);
        SCOPED_TRACE("stat call " + nth + " fails with EIO");
        EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(read_bytes(dir.file("a.kpal.png")), want_a);
        EXPECT_EQ(read_bytes(dir.file("b.kpal.png")), want_b);
        EXPECT_EQ(fault_sweep::entries_in(dir.path()), 4u) << "a temporary was left behind";
        return run.fired;
    });
}

// The folder of --out-dir and the one above it made, each failing in turn:
// one line naming the folder, exit 1, the earlier output beside the picture
// untouched and nothing written into a folder that was made.
TEST(ExporterFaults, AnOutputFolderThatCannotBeMadeIsOneLine) {
    fault_sweep::sweep(false, [&](const std::string& nth) {
        const TempDir dir;
        lay_out_batch(dir);
        const ExportRun run =
            run_export(dir, {"--out-dir", "@/new/sub", "@/a.kpal"}, nth, "mkdir:%:ENOSPC");
        SCOPED_TRACE("mkdir call " + nth + " fails with ENOSPC");
        if (!run.fired) {
            EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
            return false;
        }
        EXPECT_EQ(run.result.exit_code, 1);
        EXPECT_EQ(run.result.err, "kpal-export: " + dir.file("new/sub") +
                                      ": cannot create folder: " + std::strerror(ENOSPC) + "\n");
        EXPECT_EQ(read_bytes(dir.file("a.kpal.png")), k_earlier);
        EXPECT_FALSE(std::filesystem::exists(dir.file("new/sub")));
        return true;
    });
}

// Standard input and output under failing reads and writes: a failure is
// one line that names the stream, a short read or write is carried on to the
// same bytes.
TEST(ExporterFaults, StandardStreamsFailWithTheirLineOrCarryOn) {
    const TempDir dir;
    write_bytes(dir.file("a.kpal"), picture_a());
    const auto through = [&](const std::vector<std::string>& env) {
        return testing_support::run_program_with_input(KPAL_FAULT_EXPORTER_PATH, {"-"},
                                                       dir.file("a.kpal"), env);
    };
    const testing_support::ProgramResult plain = through({"-KPAL_FAULT"});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    struct StreamCase {
        const char* call;
        const char* error;
        const char* err;  // what standard error says; empty: the run is as without the fault
    };
    const StreamCase cases[] = {
        {"read", "EIO", "kpal-export: standard input: read error: Input/output error\n"},
        {"read", "short", ""},
        {"write", "ENOSPC",
         "kpal-export: standard output: cannot write output: No space left on device\n"},
        {"write", "short", ""},
    };
    for (const StreamCase& c : cases) {
        fault_sweep::sweep(false, [&](const std::string& nth) {
            const std::string fired = dir.path().string() + ".fired";
            const std::string fault = std::string(c.call) + ":" + nth + ":" + c.error;
            const testing_support::ProgramResult r =
                through({"KPAL_FAULT=" + fault, "KPAL_FAULT_FIRED=" + fired});
            SCOPED_TRACE(fault);
            const bool fault_fired = std::filesystem::remove(fired);
            if (*c.err == 0 || !fault_fired) {
                EXPECT_EQ(r.exit_code, 0) << r.err;
                EXPECT_EQ(r.out, plain.out);
            } else {
                EXPECT_EQ(r.exit_code, 1);
                EXPECT_NE(r.out, plain.out);
            }
            EXPECT_EQ(r.err, fault_fired ? c.err : "");
            return fault_fired;
        });
    }
}

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the folder
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class ExporterRefusedFaults : public ::testing::TestWithParam<RefusedCase> {};

// Each clash is seen by the file and by its place (folder and last
// component), which share no look-up: one failing stat loses one of them.
TEST_P(ExporterRefusedFaults, StaysRefused) {
    const RefusedCase& c = GetParam();
    fault_sweep::sweep(false, [&](const std::string& nth) {
        const TempDir dir;
        write_bytes(dir.file("e.kpal"), picture_a());
        write_bytes(dir.file("e.kpal.png"), picture_b());
        const ExportRun run = run_export(dir, c.args, nth);
        SCOPED_TRACE("stat call " + nth + " fails with EIO");
        const std::string& err = run.result.err;
        EXPECT_EQ(run.result.exit_code, 2) << err;
        EXPECT_TRUE(err.starts_with("kpal-export: ")) << err;
        EXPECT_NE(err.find(" would overwrite "), std::string::npos) << err;
        EXPECT_TRUE(err.ends_with("; nothing was written\n")) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(read_bytes(dir.file("e.kpal")), picture_a());
        EXPECT_EQ(read_bytes(dir.file("e.kpal.png")), picture_b());
        EXPECT_EQ(fault_sweep::entries_in(dir.path()), 2u) << "something was written";
        return run.fired;
    });
}

INSTANTIATE_TEST_SUITE_P(Clashes, ExporterRefusedFaults,
                         ::testing::Values(RefusedCase{"output_is_the_input",
                                                       {"-o", "@/./e.kpal", "@/e.kpal"}},
                                           RefusedCase{"output_of_one_is_another_input",
                                                       {"@/e.kpal", "@/./e.kpal.png"}}),
                         testing_support::CaseName{});

}  // namespace
