// SPDX-License-Identifier: GPL-3.0-or-later
// Interruptions on Windows: Ctrl+C, Ctrl+Break, closing the console, logging
// off and shutting down reach the console control handler, which runs on a
// thread of its own while the program goes on; it removes the registered
// temporaries and ends the process with the exit code Windows gives a program
// ended by Ctrl+C.
#include "platform/interrupt.hpp"

#include <windows.h>

#include <string>

#include "platform/temporary_table.hpp"

#include "platform/win32/wide.hpp"

namespace platform {
namespace {

// UTF-16 units, with the \\?\ form of a long path.
TemporaryTable<wchar_t, 4096> g_temporaries;

BOOL WINAPI on_interrupt(DWORD) {
    // Two events at once: the first ends the program once every file is
    // removed; the second waits for that.
    if (!g_temporaries.begin_ending()) ::Sleep(INFINITE);
    // A file getting or losing its name meanwhile takes a system call or two.
    while (!g_temporaries.quiet()) ::Sleep(1);
    g_temporaries.take_all([](const wchar_t* path) { ::DeleteFileW(path); });
    ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace

void remove_temporaries_on_interrupt() {
    // A program started with Ctrl+C ignored (the console's own setting)
    // keeps ignoring it; Ctrl+Break and closing still reach the handler.
    ::SetConsoleCtrlHandler(on_interrupt, TRUE);
}

int register_temporary(std::string_view path) {
    const std::wstring wide = win32::file_path(std::string(path));
    if (wide.empty()) return -1;
    return g_temporaries.add(wide.data(), wide.size());
}

void unregister_temporary(int slot) { g_temporaries.remove(slot); }

// The handler runs on a thread of its own, so nothing need be blocked here.
NamingStep::NamingStep() : saved_{} {
    if (!g_temporaries.enter()) ::Sleep(INFINITE);
}

NamingStep::~NamingStep() { g_temporaries.leave(); }

}  // namespace platform
