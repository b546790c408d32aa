// SPDX-License-Identifier: GPL-3.0-or-later
// What the hostile-input tests share: running the programs with a time limit,
// optionally under an address-space limit, with the peak resident memory the
// program reached; and naming table cases.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/run_program.hpp"
#include "tests/support/test_helpers.hpp"

namespace hostile_tests {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool k_address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool k_address_sanitizer = true;
#else
inline constexpr bool k_address_sanitizer = false;
#endif
#else
inline constexpr bool k_address_sanitizer = false;
#endif

struct MeasuredRun {
    testing_support::ProgramResult result;
    long peak_kib = -1;  // the most memory the program held at once (KiB); -1 when unknown
};

// Runs program with args without a display, through the small measure_peak
// program of this folder. With address_space_mib above 0 the program runs
// under that address-space limit (RLIMIT_AS), so that an attempt to allocate
// more fails inside it instead of passing by luck; such limits do not work
// under AddressSanitizer, whose shadow memory alone exceeds them.
MeasuredRun run_measured(const std::string& program, const std::vector<std::string>& args,
                         int timeout_seconds, std::size_t address_space_mib = 0);

using testing_support::CaseName;

// The converter and the viewer built with the tests.
inline const std::string k_converter = KPAL_CONVERTER_PATH;
inline const std::string k_viewer = KPAL_VIEWER_PATH;

}  // namespace hostile_tests
