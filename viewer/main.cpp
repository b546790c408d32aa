// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>
#include <new>

#include "platform/command_line.hpp"
#include "viewer/viewer.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KPAL_VIEWER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KPAL_VIEWER_ASAN 1
#endif

#if defined(KPAL_VIEWER_ASAN)
// Sanitizer builds only: libdbus, which SDL's video start-up uses, keeps a
// buffer that only a dbus shutdown would free, and SDL never shuts it down.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

int main(int argc, char** argv) {
    try {
        return viewer::run(platform::arguments(argc, argv));
    } catch (const std::bad_alloc&) {
        std::fputs("viewer: out of memory\n", stderr);
        return viewer::k_exit_failed;
    }
}
