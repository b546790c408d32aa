// SPDX-License-Identifier: GPL-3.0-or-later
// The text console a program may have been started from, and lines on its
// standard error.
#pragma once

#include <string_view>

namespace platform {

// True when someone reads the program's text output where they started it:
// on Linux when standard input, output or error is a terminal; on Windows
// when the program shares its console with the process that started it. A
// program started from the desktop (file manager, launcher, drag and drop)
// has none, and message boxes are the only way to tell its user anything.
bool started_from_console();

// True when standard error is a terminal (on Windows a console), where a
// line may be redrawn in place.
bool error_is_terminal();

// Writes line (which ends in "\n") to standard error as one piece: one
// system call under a lock, so that the lines of threads never mix.
void write_error_line(std::string_view line);

}  // namespace platform
