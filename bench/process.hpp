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
    double cpu_s = 0;    // user + system time of the child, as wait4 reports it
    double mb = 0;       // peak resident set size in MiB, as wait4 reports it
    std::string error;   // first line of stderr when the program failed
};

struct RunOptions {
    std::vector<int> cpus;    // the processors the child may run on; empty: the bench's own
    std::string stdout_path;  // where its standard output goes; empty: /dev/null
};

// Runs argv (argv[0] a path) with stdout to /dev/null (or a file) and stderr
// to a file, on the processors given, and waits for it.
RunResult run_program(const std::vector<std::string>& argv, const std::string& stderr_path,
                      const RunOptions& options = {});

// The processors this process may run on, in ascending order.
std::vector<int> usable_cpus();

// The n of `cpus` that were idle the most over the next `ms` milliseconds (by
// /proc/stat), ascending: on a machine that others share, a program bound to
// a processor another program keeps busy would get half of it. All of `cpus`
// when n is their number; their first n when /proc/stat cannot be read.
std::vector<int> idlest_cpus(const std::vector<int>& cpus, int n, int ms = 300);

// A list of processors as taskset -c writes it: "0-3,8".
std::string cpu_list(const std::vector<int>& cpus);

bool exists(const std::string& path);
std::optional<Bytes> read_bytes(const std::string& path);
double median(std::vector<double> v);

}  // namespace bench
