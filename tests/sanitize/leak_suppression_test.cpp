// SPDX-License-Identifier: GPL-3.0-or-later
// The leak suppressions of the sanitizer builds: a reduction of a picture
// large enough for libimagequant to lose memory of its own exits 0, and a
// program that loses memory of its own is still reported.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tga_builder.hpp"

namespace {

using testing_support::Bytes;

const std::string k_lsan_options =
    std::string("LSAN_OPTIONS=suppressions=") + KPAL_LSAN_SUPPRESSIONS + ":print_suppressions=0";

// A 24-bit TGA of width x height pixels of many colours.
Bytes many_colours(int width, int height) {
    Bytes body;
    body.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            body.push_back(static_cast<std::uint8_t>(x * 7));
            body.push_back(static_cast<std::uint8_t>(y * 3 + x));
            body.push_back(static_cast<std::uint8_t>((x ^ y) >> 2));
        }
    }
    testing_support::TgaHeader header;
    header.width = static_cast<std::uint16_t>(width);
    header.height = static_cast<std::uint16_t>(height);
    return testing_support::make_tga(header, body);
}

// libimagequant works row by row, and loses memory, above about 4 million
// pixels: 2400 x 1800 is 4.32 million.
TEST(LargeReduction, ExitsCleanly) {
    testing_support::TempDir dir;
    const std::string in = dir.file("large.tga");
    testing_support::write_bytes(in, many_colours(2400, 1800));
    const auto result =
        testing_support::run_program(KPAL_CONVERTER_PATH, {"--colours", "64", in},
                                     {k_lsan_options, "-DISPLAY", "-WAYLAND_DISPLAY"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err.find("LeakSanitizer"), std::string::npos) << result.err;
    EXPECT_TRUE(testing_support::file_exists(in + ".kpal"));
}

TEST(LeakOfOurs, IsStillReported) {
    const auto result = testing_support::run_program(KPAL_LEAK_CONTROL_PATH, {}, {k_lsan_options});
    EXPECT_NE(result.exit_code, 0) << result.err;
    EXPECT_NE(result.err.find("LeakSanitizer: detected memory leaks"), std::string::npos)
        << result.err;
}

}  // namespace
