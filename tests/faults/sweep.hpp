// SPDX-License-Identifier: GPL-3.0-or-later
// What the sweeps of tests/faults/ share: the earlier output they lay out,
// small pictures whose libraries allocate, and the sweep itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "tests/support/jpeg_writer.hpp"
#include "tests/support/png_writer.hpp"

namespace fault_sweep {

using Bytes = std::vector<std::uint8_t>;

// What a file holds before a run, where its output goes.
inline const Bytes k_earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

// A picture of 24 x 16 pixels: a gradient in eight colours as PNG, in grey as
// JPEG.
inline Bytes small_png() {
    testing_support::PngPicture p;
    p.width = 24;
    p.height = 16;
    p.samples.resize(24 * 16 * 3);
    for (std::size_t i = 0; i < p.samples.size(); ++i)
        p.samples[i] = static_cast<std::uint16_t>((i % 8) * 32);
    return testing_support::write_png(p);
}

inline Bytes small_jpeg() {
    testing_support::JpegPicture p;
    p.width = 24;
    p.height = 16;
    p.kind = testing_support::JpegKind::grey;
    p.samples.resize(24 * 16);
    std::iota(p.samples.begin(), p.samples.end(), std::uint8_t{0});
    return testing_support::write_jpeg(p);
}

// How many entries the folder holds.
inline std::size_t entries_in(const std::filesystem::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

// After the first calls, a sweep may go on at every kth call only:
// KPAL_FAULT_SWEEP_STRIDE=k (the sanitizer suite, whose runs are slow, while
// the plain suite fails every call).
inline long sweep_stride() {
    const char* text = std::getenv("KPAL_FAULT_SWEEP_STRIDE");
    const long k = text ? std::atol(text) : 1;
    return k > 1 ? k : 1;
}

// Runs `run` with the fault at call 1, 2, ... (the nth as KPAL_FAULT names
// it) until it no longer fires or a check fails; with `every`, once at every
// other call ("*"). `run` returns whether the fault fired. The runs and the
// faults fired go into the test's record.
inline void sweep(bool every, const std::function<bool(const std::string&)>& run) {
    if (every) {
        EXPECT_TRUE(run("*")) << "the fault never fired";
        ::testing::Test::RecordProperty("fired", 1);
        return;
    }
    constexpr long k_every_call_up_to = 16;
    const long stride = sweep_stride();
    long n = 1;
    int runs = 1;
    for (; run(std::to_string(n)) && !::testing::Test::HasFailure(); ++runs)
        n += n < k_every_call_up_to ? 1 : stride;
    EXPECT_TRUE(n > 1 || ::testing::Test::HasFailure()) << "the fault never fired";
    ::testing::Test::RecordProperty("runs", runs);
    ::testing::Test::RecordProperty("fired", runs - 1);
}

}  // namespace fault_sweep
