// SPDX-License-Identifier: GPL-3.0-or-later
// The converter run on a picture made in the test, as most tests need it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace testing_support {

// Writes `bytes` to `path`, runs the converter on it (after `options`) and
// expects it to succeed: the KPAL file it wrote beside the picture, or
// nothing, with the test's failure recorded, when it failed.
std::vector<std::uint8_t> convert_bytes(const std::string& path,
                                        std::span<const std::uint8_t> bytes,
                                        const std::vector<std::string>& options = {},
                                        int timeout_seconds = 60);

}  // namespace testing_support
