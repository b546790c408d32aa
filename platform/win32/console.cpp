// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/console.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/win32/console.hpp"

namespace platform {
namespace win32 {
namespace {

UINT g_previous_output_cp = 0;

void restore_code_page() {
    if (g_previous_output_cp != 0) ::SetConsoleOutputCP(g_previous_output_cp);
}

bool usable(HANDLE h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void prepare_console() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A windowed program started from a console has no stdout or
        // stderr of its own; whatever was redirected keeps what it was given.
        const bool out_missing = !usable(::GetStdHandle(STD_OUTPUT_HANDLE));
        const bool err_missing = !usable(::GetStdHandle(STD_ERROR_HANDLE));
        if ((out_missing || err_missing) && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
            const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                 OPEN_EXISTING, 0, nullptr);
            if (console != INVALID_HANDLE_VALUE) {
                if (out_missing) ::SetStdHandle(STD_OUTPUT_HANDLE, console);
                if (err_missing) ::SetStdHandle(STD_ERROR_HANDLE, console);
            }
            if (out_missing && std::freopen("CONOUT$", "w", stdout))
                std::setvbuf(stdout, nullptr, _IOLBF, 4096);
            if (err_missing && std::freopen("CONOUT$", "w", stderr))
                std::setvbuf(stderr, nullptr, _IONBF, 0);
        }
        // Lines end in "\n" alone, as on Linux: scripts and tests see the
        // same bytes, and consoles show them the same.
        ::_setmode(::_fileno(stdout), _O_BINARY);
        ::_setmode(::_fileno(stderr), _O_BINARY);
        DWORD mode = 0;
        if (::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode)) {
            const UINT previous = ::GetConsoleOutputCP();
            if (previous != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
                g_previous_output_cp = previous;
                std::atexit(restore_code_page);
            }
        }
    });
}

}  // namespace win32

bool started_from_console() {
    // A console program started from Explorer (a double click, a picture
    // dropped on it) gets a console of its own, which closes with it: no one
    // reads a line there. One started from a console shares it with at least
    // the process that started it; one started without a console (by a
    // program that reads its stderr) has none.
    DWORD processes[2] = {};
    return ::GetConsoleProcessList(processes, 2) != 1;
}

bool error_is_terminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void write_error_line(std::string_view line) {
    win32::prepare_console();
    static std::mutex lock;
    const std::lock_guard<std::mutex> held(lock);
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
    // Whatever the C runtime holds for stderr goes first, so lines stay in order.
    std::fflush(stderr);
    const char* p = line.data();
    std::size_t left = line.size();
    // One write takes the whole line; the loop only finishes what a full pipe
    // cut short.
    while (left > 0) {
        DWORD put = 0;
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        if (!::WriteFile(err, p, chunk, &put, nullptr) || put == 0) return;
        p += put;
        left -= put;
    }
}

}  // namespace platform
