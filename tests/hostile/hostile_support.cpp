// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/hostile/hostile_support.hpp"

#include <fstream>

#include "tests/support/temp_dir.hpp"

namespace hostile_tests {

// Starts the program through the measuring helper, which takes the report path, the limit and the
// program ahead of the program's own arguments. The peak comes back through a file in a temporary
// folder that must outlive the read.
MeasuredRun run_measured(const std::string& program, const std::vector<std::string>& args,
                         int timeout_seconds, std::size_t address_space_mib) {
    testing_support::TempDir dir;
    const std::string report = dir.file("peak");
    std::vector<std::string> measured = {report, std::to_string(address_space_mib), program};
    measured.insert(measured.end(), args.begin(), args.end());
    MeasuredRun run;
    run.result = testing_support::run_program(KPAL_MEASURE_PEAK_PATH, measured,
                                              {"-DISPLAY", "-WAYLAND_DISPLAY", "-SDL_VIDEODRIVER"},
                                              timeout_seconds);
    // A program ended by a signal is no exit code of its own.
    if (run.result.exit_code >= 128) run.result.exit_code = -1;
    std::ifstream in(report);
    // A helper killed at the timeout writes no report, and a failed parse could store 0, so -1 is
    // set again.
    if (!(in >> run.peak_kib)) run.peak_kib = -1;
    return run;
}

}  // namespace hostile_tests
