// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/interrupt.hpp"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/children.hpp"
#include "platform/temporary_table.hpp"

namespace platform {
namespace {

TemporaryTable<char, 4096> g_temporaries;

constexpr int k_signals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t interruption_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : k_signals) sigaddset(&set, s);
    return set;
}

[[noreturn]] void wait_for_the_end() {
    while (true) ::pause();
}

extern "C" void on_interrupt(int signal_number) {
    // Two signals at once in two threads: the first ends the program, after
    // it has removed every file; the second waits for that.
    if (!g_temporaries.begin_ending()) wait_for_the_end();
    // A thread naming a file has the signals blocked, so it is never this
    // one; its step takes a system call or two.
    const timespec pause_time{0, 1000000};
    while (!g_temporaries.quiet()) ::nanosleep(&pause_time, nullptr);
    g_temporaries.take_all([](const char* path) { ::unlink(path); });
    end_box_child();
    // The default action, once this handler returns and the signal is no
    // longer blocked, ends the whole process with the signal's status.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

}  // namespace

void remove_temporaries_on_interrupt() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    action.sa_mask = interruption_signals();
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

NamingStep::NamingStep() {
    static_assert(sizeof(sigset_t) <= sizeof saved_);
    const sigset_t block = interruption_signals();
    sigset_t saved;
    ::pthread_sigmask(SIG_BLOCK, &block, &saved);
    std::memcpy(saved_, &saved, sizeof saved);
    if (!g_temporaries.enter()) wait_for_the_end();
}

NamingStep::~NamingStep() {
    g_temporaries.leave();
    sigset_t saved;
    std::memcpy(&saved, saved_, sizeof saved);
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace platform
