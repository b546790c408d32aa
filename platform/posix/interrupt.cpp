// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/interrupt.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/temporary_table.hpp"

namespace platform {
namespace {

TemporaryTable<char, 4096> g_temporaries;
std::atomic_flag g_ending = ATOMIC_FLAG_INIT;

constexpr int k_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void on_interrupt(int signal_number) {
    // Two signals at once in two threads: the first ends the program, after
    // it has removed every file; the second waits for that.
    if (g_ending.test_and_set()) {
        while (true) ::pause();
    }
    g_temporaries.take_all([](const char* path) { ::unlink(path); });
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
    return g_temporaries.add(path.data(), path.size());
}

void unregister_temporary(int slot) { g_temporaries.remove(slot); }

}  // namespace platform
