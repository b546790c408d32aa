// SPDX-License-Identifier: GPL-3.0-or-later
// Child processes the program makes for itself (the message box), for the
// interruption handler. For the POSIX implementations only.
#pragma once

namespace platform {

// Kills the message box's child process, if one is up, and reaps it, so that
// a program ended by an interruption leaves no zombie behind where nothing
// reaps orphans. Async-signal-safe.
void end_box_child();

}  // namespace platform
