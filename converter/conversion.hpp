// SPDX-License-Identifier: GPL-3.0-or-later
// The converter program: each picture named in, one KPAL file out beside it.
#pragma once

#include <string>
#include <vector>

namespace converter {

// Exit codes of the program.
inline constexpr int k_exit_written = 0;  // every KPAL file was written (also --help, --version)
inline constexpr int k_exit_failed = 1;   // at least one picture was not converted
inline constexpr int k_exit_usage = 2;    // no picture was named

// The whole run over the arguments (after the program's name): converts each
// picture to "<path>.kpal", exactly as if it were the only one, and returns
// the exit code. Several pictures are converted side by side, within a fixed
// memory budget. Every failure writes one line to stderr naming the file and
// the reason, and leaves no output file behind; every warning of a decoder is
// a line too. Pictures of too many colours are also reported in a message box
// when the program was not started from a terminal (see run's definition).
int run(const std::vector<std::string>& args);

}  // namespace converter
