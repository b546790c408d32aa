// The converter program: one picture in, one KPAL file out.
#pragma once

namespace converter {

// Exit codes of the program.
inline constexpr int k_exit_written = 0;  // the KPAL file was written
inline constexpr int k_exit_failed = 1;   // the picture was not converted; nothing was written
inline constexpr int k_exit_usage = 2;    // no picture was named

// The whole run: reads the first argument, converts that picture to
// "<path>.kpal" and returns the exit code. Every failure writes one line to
// stderr naming the file and the reason, and leaves no output file behind.
int run(int argc, char** argv);

}  // namespace converter
