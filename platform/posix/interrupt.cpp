// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/interrupt.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace platform {
namespace {

constexpr std::size_t k_path_room = 4096;

// A slot is claimed by one thread while it writes the path, then published;
// the handler takes published slots and unlinks their paths. A path is only
// ever written in a claimed slot, so the handler never reads one half written.
enum SlotState : int { k_free, k_claimed, k_published, k_taken };

struct Slot {
    std::atomic<int> state{k_free};
    char path[k_path_room] = {};
};

Slot g_slots[k_max_temporaries];
std::atomic_flag g_ending = ATOMIC_FLAG_INIT;

constexpr int k_signals[] = {SIGINT, SIGTERM, SIGHUP};

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free slots");

extern "C" void on_interrupt(int signal_number) {
    // Two signals at once in two threads: the first ends the program, after
    // it has removed every file; the second waits for that.
    if (g_ending.test_and_set()) {
        while (true) ::pause();
    }
    for (Slot& slot : g_slots) {
        int expected = k_published;
        if (slot.state.compare_exchange_strong(expected, k_taken)) ::unlink(slot.path);
    }
    // The default action, once this handler returns and the signal is no
    // longer blocked, ends the whole process with the signal's status; a
    // message box shown by a child process goes with it.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

}  // namespace

void remove_temporaries_on_interrupt() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    for (int s : k_signals) sigaddset(&action.sa_mask, s);
    for (int s : k_signals) {
        struct sigaction before {};
        if (::sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        ::sigaction(s, &action, nullptr);
    }
}

int register_temporary(std::string_view path) {
    if (path.size() >= k_path_room) return -1;
    for (int i = 0; i < k_max_temporaries; ++i) {
        int expected = k_free;
        if (!g_slots[i].state.compare_exchange_strong(expected, k_claimed)) continue;
        std::memcpy(g_slots[i].path, path.data(), path.size());
        g_slots[i].path[path.size()] = '\0';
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
