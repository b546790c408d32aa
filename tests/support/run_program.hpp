// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a program of the project as a user would, with a time limit.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ProgramResult {
    int exit_code = -1;  // -1 when it was killed or did not start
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

// The same as run_program, with standard input read from the file at
// input_path instead of /dev/null (NUL on Windows).
ProgramResult run_program_with_input(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::string& input_path,
                                     const std::vector<std::string>& env = {},
                                     int timeout_seconds = 60, const std::string& working_dir = {});

// The converter built with the tests, run without a display.
ProgramResult run_converter(const std::vector<std::string>& args, int timeout_seconds = 60);

// The same as run_program, with the standard stream `terminal_fd` (0, 1 or 2)
// on a pseudo-terminal of its own instead of /dev/null or a pipe, as in a
// terminal window. What the program writes there is in out (1) or err (2),
// byte for byte (the terminal is raw).
ProgramResult run_program_on_terminal(const std::string& program,
                                      const std::vector<std::string>& args,
                                      const std::vector<std::string>& env, int terminal_fd,
                                      int timeout_seconds = 60);

// A program started in the background, for tests that act on it while it
// runs: stdin from /dev/null, stdout to /dev/null and stderr into a file, so
// that it has no terminal. Killed when this object goes if it still runs.
class RunningProgram {
  public:
    RunningProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const std::string& stderr_path);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return pid_; }
    // Waits up to `seconds` for the program to end; true when it has.
    bool wait(double seconds);
    int exit_code() const;      // -1 unless it ended by exiting
    int ending_signal() const;  // the signal that ended it, 0 if none did
    std::string err() const;

  private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
    std::string stderr_path_;
};

}  // namespace testing_support
