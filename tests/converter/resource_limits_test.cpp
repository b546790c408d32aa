// SPDX-License-Identifier: GPL-3.0-or-later
// The converter on a machine short of memory, threads or file descriptors:
// batches run under address-space and descriptor limits set in the child.
// Whatever the limit, every picture is converted or named in one line, the
// exit code is 0 or 1 (never a crash or an abort), and no temporary stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/png_writer.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::file_exists;
using testing_support::PngPicture;
using testing_support::read_bytes;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_bytes;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool k_address_sanitizer = true;
#else
constexpr bool k_address_sanitizer = false;
#endif

// A side × side RGB picture of `colours` colours, a different one for each
// seed.
PngPicture picture(int side, int colours, int seed) {
    PngPicture p;
    p.width = side;
    p.height = side;
    p.colour_type = 2;
    for (int i = 0; i < p.width * p.height; ++i) {
        const int c = (i * 7 + seed * 131) % colours;
        p.samples.push_back(static_cast<std::uint16_t>((c * 37 + seed) & 0xFF));
        p.samples.push_back(static_cast<std::uint16_t>((c * 11) & 0xFF));
        p.samples.push_back(static_cast<std::uint16_t>(c >> 3));
    }
    return p;
}

struct LimitCase {
    const char* name;
    const char* limit;  // the ulimit option and value, in KiB for -v
    std::vector<std::string> options;
    int colours;       // of each picture
    int large;         // the side of the one large picture among 40 small ones
    bool all_written;  // every picture must be converted, not just named
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class ConverterUnderLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ConverterUnderLimits, ConvertsOrNamesEveryPicture) {
    const LimitCase& c = GetParam();
    // The sanitizers' runtime needs address space and descriptors of its own
    // beyond these limits (its checks of memory open a pipe).
    if (k_address_sanitizer) GTEST_SKIP() << "the limits do not work under the sanitizers";
    TempDir dir;
    std::vector<std::string> args = c.options;
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i) {
        files.push_back(dir.file(std::string("p").append(std::to_string(i)).append(".png")));
        write_bytes(files.back(), testing_support::write_png(picture(48, c.colours, i)));
    }
    files.push_back(dir.file("large.png"));
    write_bytes(files.back(), testing_support::write_png(picture(c.large, c.colours, 40)));
    args.insert(args.end(), files.begin(), files.end());
    args.insert(args.begin(), KPAL_CONVERTER_PATH);
    args.insert(args.begin(), std::string("ulimit ") + c.limit + " && exec \"$0\" \"$@\"");
    args.insert(args.begin(), "-c");
    const auto r = run_program("/bin/sh", args, {"-DISPLAY", "-WAYLAND_DISPLAY"}, 120);
    ASSERT_FALSE(r.timed_out);
    ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code << "\n" << r.err;
    if (c.all_written) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    // Every line is one of ours; each picture is written or named.
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.rfind("converter: " + dir.path().string() + "/", 0), 0u) << line;
    for (const std::string& f : files) {
        if (file_exists(f + ".kpal")) {
            const auto bytes = read_bytes(f + ".kpal");
            ASSERT_GE(bytes.size(), 4u) << f;
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "LAPK") << f;
        } else {
            const bool named = r.err.find("converter: " + f + ": ") != std::string::npos ||
                               r.err.find("converter: " + f + ".kpal: ") != std::string::npos;
            EXPECT_TRUE(named) << f << "\n" << r.err;
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.ends_with(".png") || name.ends_with(".kpal")) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConverterUnderLimits,
    ::testing::Values(
        // A limit each worker's stack and heap come out of: workers and
        // libimagequant's threads that cannot start are fewer threads, and
        // the large picture (some 100 MB, or 60 MB while its colours are
        // reduced) may not fit beside the others.
        LimitCase{"address_space_150_mb", "-v 153600", {}, 200, 4000, false},
        LimitCase{
            "address_space_150_mb_reduced", "-v 153600", {"--colours", "16"}, 1000, 2000, false},
        LimitCase{
            "address_space_200_mb_reduced", "-v 204800", {"--colours", "16"}, 1000, 2000, false},
        LimitCase{
            "address_space_400_mb_reduced", "-v 409600", {"--colours", "16"}, 1000, 2000, false},
        // Stdin, stdout, stderr and 13 more: fewer than two a worker.
        LimitCase{"sixteen_descriptors", "-n 16", {}, 200, 48, true},
        LimitCase{"sixteen_descriptors_reduced", "-n 16", {"--colours", "16"}, 1000, 48, true},
        // Room for the input and the output of one picture at a time.
        LimitCase{"five_descriptors", "-n 5", {}, 200, 48, true}),
    [](const ::testing::TestParamInfo<LimitCase>& param_info) {
        return std::string(param_info.param.name);
    });

}  // namespace
