// SPDX-License-Identifier: GPL-3.0-or-later
// Starting the measured programs and reading what they leave behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<std::uint8_t>;

struct RunResult {
    bool ok = false;     // exited with status 0
    int exit_code = -1;  // -1 when it did not exit by itself
    double ms = 0;       // wall time from fork to exit
    double mb = 0;       // peak resident set size, as wait4 reports it
    std::string error;   // first line of stderr when the program failed
};

// Runs argv (argv[0] a path) with stdout to /dev/null and stderr to a file,
// and waits for it.
RunResult run_program(const std::vector<std::string>& argv, const std::string& stderr_path);

bool exists(const std::string& path);
std::optional<Bytes> read_bytes(const std::string& path);
double median(std::vector<double> v);

}  // namespace bench
