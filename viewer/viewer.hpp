// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer program: one KPAL file in, one window showing its picture.
#pragma once

#include <string>
#include <vector>

namespace viewer {

// Exit codes of the program.
inline constexpr int k_exit_shown = 0;   // the window was shown and closed (also --help, --version)
inline constexpr int k_exit_failed = 1;  // the file cannot be opened, is not a KPAL file, its
                                         // picture cannot be made, or there is no display
inline constexpr int k_exit_usage = 2;   // no file was named

// The whole run over the arguments (after the program's name): reads the file
// named by the first of them that is no option, shows its picture
// until the user closes the window and returns the exit code. Every failure
// writes one line to stderr naming the file and the reason; the two message
// boxes ("Fehler" for a file that is not a KPAL file, "Error" for pixel data
// that end early) also go to stderr.
int run(const std::vector<std::string>& args);

}  // namespace viewer
