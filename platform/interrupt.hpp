// SPDX-License-Identifier: GPL-3.0-or-later
// Ending on an interruption without leaving anything behind.
//
// An interruption is what a user or the system does to stop a program from
// outside: on Linux the signals SIGINT (Ctrl+C), SIGTERM (kill, shutdown) and
// SIGHUP (the terminal went away); on Windows Ctrl+C, Ctrl+Break and closing
// the console. On an interruption every temporary file still registered is
// removed and the program ends as the interruption would have ended it (on
// Linux, by the same signal, so its parent sees the usual status). Finished
// outputs and earlier files are never touched.
#pragma once

#include <string_view>

namespace platform {

// Sets the handling up; call once, early in main. A signal that was ignored
// when the program started (nohup) stays ignored.
void remove_temporaries_on_interrupt();

// The temporary files to remove, in a table of fixed size that the handler
// can read without allocating or locking. register_temporary takes the path
// before the file is created, so that no moment exists in which the file is
// there and unknown; it returns the slot, or -1 when the table is full or the
// path too long (the file is then made but not removed on an interruption).
inline constexpr int k_max_temporaries = 256;
int register_temporary(std::string_view path);
// Forgets the slot once the file is gone or renamed; -1 is ignored.
void unregister_temporary(int slot);

// Held while a file gets or loses a name (created, linked, renamed, removed)
// together with its entry in the table: an interruption waits until no such
// step is under way before it removes the temporaries, and a step that would
// begin once the program is ending waits for the end instead. On Linux the
// interruption signals are blocked in the holding thread meanwhile.
class NamingStep {
  public:
    NamingStep();
    ~NamingStep();
    NamingStep(const NamingStep&) = delete;
    NamingStep& operator=(const NamingStep&) = delete;

  private:
    alignas(8) unsigned char saved_[128];  // the thread's signal mask where there is one
};

}  // namespace platform
