// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace platform {

bool started_from_console() {
    return ::isatty(STDIN_FILENO) == 1 || ::isatty(STDOUT_FILENO) == 1 ||
           ::isatty(STDERR_FILENO) == 1;
}

bool error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

void write_error_line(std::string_view line) {
    static std::mutex lock;
    const std::lock_guard<std::mutex> held(lock);
    const char* p = line.data();
    std::size_t left = line.size();
    // One write takes the whole line; the loop only finishes what a signal
    // or a full pipe cut short.
    while (left > 0) {
        const ssize_t put = ::write(STDERR_FILENO, p, left);
        if (put < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += put;
        left -= static_cast<std::size_t>(put);
    }
}

}  // namespace platform
