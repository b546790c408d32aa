// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/convert_bytes.hpp"

#include <gtest/gtest.h>

#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace testing_support {

// Carries picture bytes through the real converter by way of the disk: the input goes to `path`,
// the program runs as a child process, and its output is read from `path` + ".kpal".
std::vector<std::uint8_t> convert_bytes(const std::string& path,
                                        std::span<const std::uint8_t> bytes,
                                        const std::vector<std::string>& options,
                                        int timeout_seconds) {
    write_bytes(path, bytes);
    std::vector<std::string> args = options;
    args.push_back(path);
    const ProgramResult r = run_converter(args, timeout_seconds);
    if (r.exit_code != 0) {
        // ADD_FAILURE marks the test as failed but does not leave it, so the empty result is what
        // tells the caller to stop.
        ADD_FAILURE() << "converter " << path << ": exit " << r.exit_code << "\n" << r.err;
        return {};
    }
    if (!file_exists(path + ".kpal")) {
        ADD_FAILURE() << "converter " << path << ": no KPAL file written";
        return {};
    }
    return read_bytes(path + ".kpal");
}

}  // namespace testing_support
