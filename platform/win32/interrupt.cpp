// SPDX-License-Identifier: GPL-3.0-or-later
// Interruptions on Windows: Ctrl+C, Ctrl+Break, closing the console, logging
// off and shutting down reach the console control handler, which runs on a
// thread of its own while the program goes on; it removes the registered
// temporaries and ends the process with the exit code Windows gives a program
// ended by Ctrl+C.
#include "platform/interrupt.hpp"

#include <windows.h>

#include <atomic>
#include <cstring>

#include "platform/win32/wide.hpp"

namespace platform {
namespace {

constexpr std::size_t k_path_room = 4096;  // UTF-16 units, with the \\?\ form of a long path

// A slot is claimed by one thread while it writes the path, then published;
// the handler takes published slots and deletes their files. A path is only
// ever written in a claimed slot, so the handler never reads one half written.
enum SlotState : int { k_free, k_claimed, k_published, k_taken };

struct Slot {
    std::atomic<int> state{k_free};
    wchar_t path[k_path_room] = {};
};

Slot g_slots[k_max_temporaries];
std::atomic_flag g_ending = ATOMIC_FLAG_INIT;

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free slots");

BOOL WINAPI on_interrupt(DWORD) {
    // Two events at once: the first ends the program once every file is
    // removed; the second waits for that.
    if (g_ending.test_and_set()) {
        ::Sleep(INFINITE);
    }
    for (Slot& slot : g_slots) {
        int expected = k_published;
        if (slot.state.compare_exchange_strong(expected, k_taken)) ::DeleteFileW(slot.path);
    }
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
    if (wide.empty() || wide.size() >= k_path_room) return -1;
    for (int i = 0; i < k_max_temporaries; ++i) {
        int expected = k_free;
        if (!g_slots[i].state.compare_exchange_strong(expected, k_claimed)) continue;
        std::memcpy(g_slots[i].path, wide.data(), wide.size() * sizeof(wchar_t));
        g_slots[i].path[wide.size()] = L'\0';
        g_slots[i].state.store(k_published);
        return i;
    }
    return -1;
}

void unregister_temporary(int slot) {
    if (slot < 0 || slot >= k_max_temporaries) return;
    // A slot the handler has taken stays taken: the program is ending.
    int expected = k_published;
    g_slots[slot].state.compare_exchange_strong(expected, k_free);
}

}  // namespace platform
