// SPDX-License-Identifier: GPL-3.0-or-later
// The converter's OpenMP threads (colour reduction's, in libimagequant) wait
// asleep when they have no work, unless OMP_WAIT_POLICY says otherwise.
// libimagequant runs thousands of short parallel loops with stretches of one
// thread between them, and libgomp's threads spin for some milliseconds after
// each before they sleep: with its default they spent about a quarter of a
// reduction's processor time spinning, for no gain in wall time.
//
// libgomp reads OMP_WAIT_POLICY once, when the dynamic loader initialises it,
// before any code of the program runs, and the C library sets the
// environment from the process's own just before that: a setting the program
// makes is too late, or lost. So the program gives libgomp the setting when it
// asks: this getenv stands in for the C library's for the whole process (the
// program's own definition comes first for every library), answers as the C
// library would from the same environment, and answers PASSIVE for
// OMP_WAIT_POLICY only when the environment does not set it. On Windows,
// mingw's libgomp is linked into the program and initialised by a
// constructor of default priority: one of higher priority sets the variable
// first.
#include <cstdlib>
#include <cstring>

namespace {

constexpr char k_name[] = "OMP_WAIT_POLICY";

}  // namespace

#if defined(_WIN32)

namespace {

__attribute__((constructor(101))) void wait_asleep() {
    if (!std::getenv(k_name)) _putenv("OMP_WAIT_POLICY=PASSIVE");
}

}  // namespace

#elif defined(__GLIBC__)

extern "C" char** environ;

extern "C" char* getenv(const char* name) {
    if (!*name || std::strchr(name, '=')) return nullptr;
    const std::size_t length = std::strlen(name);
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=')
            return *entry + length + 1;
    }
    static char passive[] = "PASSIVE";
    return std::strcmp(name, k_name) == 0 ? passive : nullptr;
}

#endif
