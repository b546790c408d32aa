// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>
#include <new>

#include "exporter/export.hpp"
#include "platform/command_line.hpp"
#include "platform/interrupt.hpp"

int main(int argc, char** argv) {
    // Before any output file exists: an interruption removes the temporaries.
    platform::remove_temporaries_on_interrupt();
    try {
        return exporter::run(platform::arguments(argc, argv));
    } catch (const std::bad_alloc&) {
        std::fputs("kpal-export: out of memory\n", stderr);
        return exporter::k_exit_failed;
    }
}
