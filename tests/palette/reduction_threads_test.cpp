// SPDX-License-Identifier: GPL-3.0-or-later
// A colour reduction or a dithered mapping gives the same bytes however many
// threads the OpenMP runtime lets it have: the converter run on a picture of
// several bands of rows, with the runtime limited to 1, 2 or 3 threads, told
// to use 1, or left alone (8); and libimagequant's threads wait asleep unless
// the environment says otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/bmp_builder.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_helpers.hpp"

namespace {

namespace ts = testing_support;
using Rgb = std::uint32_t;

constexpr Rgb rgb(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); }

// Ramps with grain from a fixed generator, a square of the key colour
// FF00FF in the middle: tens of thousands of colours over 700 rows.
std::vector<Rgb> grainy(int w, int h) {
    std::vector<Rgb> out;
    std::uint64_t state = 11;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const int grain = static_cast<int>((state >> 33) % 13) - 6;
            auto level = [grain](int v) {
                return static_cast<unsigned>(std::clamp(v + grain, 0, 255));
            };
            const bool key = std::abs(x - w / 2) < 20 && std::abs(y - h / 2) < 20;
            out.push_back(
                key ? rgb(255, 0, 255)
                    : rgb(level(x * 255 / w), level(y * 255 / h), level((x + 2 * y) % 256)));
        }
    }
    return out;
}

// A palette file of 16 colours ("@gpl" among the options names it).
const std::string k_sixteen_gpl =
    "GIMP Palette\n0 0 0\n255 255 255\n128 128 128\n255 0 0\n0 255 0\n0 0 255\n"
    "255 255 0\n0 255 255\n255 0 255\n128 0 0\n0 128 0\n0 0 128\n192 128 64\n"
    "64 128 192\n230 200 160\n40 40 60\n";

struct ThreadCase {
    std::string name;
    std::vector<std::string> options;
};

void PrintTo(const ThreadCase& c, std::ostream* os) { *os << c.name; }

class ReductionThreads : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(ReductionThreads, SameBytesWithAnyNumberOfThreads) {
    const ThreadCase& c = GetParam();
    ts::TempDir dir;
    // More pixels than a mapping dithers on one thread alone (512 × 512).
    constexpr int w = 400, h = 700;
    const std::string input = dir.file("in.bmp");
    ts::write_bytes(input, ts::make_bmp24(w, h, grainy(w, h)));
    ts::write_bytes(dir.file("sixteen.gpl"),
                    std::vector<std::uint8_t>(k_sixteen_gpl.begin(), k_sixteen_gpl.end()));
    auto convert = [&](const std::vector<std::string>& env) {
        std::vector<std::string> args;
        for (const std::string& a : c.options)
            args.push_back(a == "@gpl" ? dir.file("sixteen.gpl") : a);
        args.push_back(input);
        const auto r = ts::run_program(KPAL_CONVERTER_PATH, args, env, 60);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return ts::read_bytes(input + ".kpal");
    };
    const std::vector<std::uint8_t> free_run = convert({"-OMP_THREAD_LIMIT", "-OMP_NUM_THREADS"});
    ASSERT_FALSE(free_run.empty());
    for (const char* setting :
         {"OMP_THREAD_LIMIT=1", "OMP_THREAD_LIMIT=2", "OMP_THREAD_LIMIT=3", "OMP_NUM_THREADS=1"})
        EXPECT_EQ(convert({setting}), free_run) << setting;
}

INSTANTIATE_TEST_SUITE_P(
    Options, ReductionThreads,
    ::testing::Values(ThreadCase{"dithered", {"--colours", "256"}},
                      ThreadCase{"plain", {"--colours", "256", "--no-dither"}},
                      ThreadCase{"key_dithered", {"--transparent", "FF00FF", "--colours", "16"}},
                      ThreadCase{"shared_dithered", {"--shared", "--colours", "64"}},
                      ThreadCase{"palette_dithered", {"--palette", "@gpl"}}),
    ts::CaseName());

// The OpenMP threads wait asleep unless the user's environment says otherwise:
// the runtime shows the spin count it took (0 when waiting passively).
struct WaitCase {
    std::string name;
    std::vector<std::string> env;
    std::string spin_count;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class ReductionWaiting : public ::testing::TestWithParam<WaitCase> {};

TEST_P(ReductionWaiting, ThreadsWaitAsTheEnvironmentSaysElseAsleep) {
    const WaitCase& c = GetParam();
    std::vector<std::string> env = c.env;
    env.push_back("OMP_DISPLAY_ENV=verbose");
    env.push_back("-GOMP_SPINCOUNT");
    const auto r = ts::run_program(KPAL_CONVERTER_PATH, {"--version"}, env, 60);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("GOMP_SPINCOUNT = '" + c.spin_count + "'"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Policies, ReductionWaiting,
                         ::testing::Values(WaitCase{"unset", {"-OMP_WAIT_POLICY"}, "0"},
                                           WaitCase{
                                               "active", {"OMP_WAIT_POLICY=ACTIVE"}, "30000000000"},
                                           WaitCase{"passive", {"OMP_WAIT_POLICY=PASSIVE"}, "0"}),
                         ts::CaseName());

}  // namespace
