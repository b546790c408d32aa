// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>
#include <new>

#include "converter/conversion.hpp"
#include "platform/command_line.hpp"
#include "platform/interrupt.hpp"

int main(int argc, char** argv) {
    // Before any output file exists: an interruption removes the temporaries.
    platform::remove_temporaries_on_interrupt();
    try {
        return converter::run(platform::arguments(argc, argv));
    } catch (const std::bad_alloc&) {
        std::fputs("converter: out of memory\n", stderr);
        return converter::k_exit_failed;
    }
}
