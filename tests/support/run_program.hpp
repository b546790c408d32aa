// Runs a program of the project as a user would, with a time limit.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ProgramResult {
    int exit_code = -1;   // -1 when it was killed or did not start
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs program with args (argv[1...]); env entries are set ("NAME=value") or,
// with an empty value after '=' and a leading '-' ("-NAME"), removed. The
// program is killed after timeout_seconds.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {}, int timeout_seconds = 60,
                          const std::string& working_dir = {});

// The converter built with the tests, run without a display.
ProgramResult run_converter(const std::vector<std::string>& args, int timeout_seconds = 60);

}  // namespace testing_support
