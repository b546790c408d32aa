// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "converter/conversion.hpp"
#include "platform/command_line.hpp"
#include "platform/interrupt.hpp"

int main(int argc, char** argv) {
    // Before any output file exists: an interruption removes the temporaries.
    platform::remove_temporaries_on_interrupt();
#if defined(__GLIBC__)
    // Every thread allocates from the one heap. The C library would give
    // each new thread a heap of its own, which takes 64 MiB of address space
    // at once: where that space is limited, those reservations took the room
    // that the pictures and the threads' stacks need (and that colour
    // reduction counts before it starts its threads). The pictures' blocks
    // are mapped on their own anyway, so the one heap costs no speed.
    mallopt(M_ARENA_MAX, 1);
#endif
    try {
        return converter::run(platform::arguments(argc, argv));
    } catch (const std::bad_alloc&) {
        std::fputs("converter: out of memory\n", stderr);
        return converter::k_exit_failed;
    }
}
