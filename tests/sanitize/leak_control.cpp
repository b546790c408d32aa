// SPDX-License-Identifier: GPL-3.0-or-later
// Loses one block on purpose: under the sanitizer builds' leak suppressions
// LeakSanitizer must still report it, so that they hide no leak of ours.
#include <cstdio>

namespace {
char* volatile g_kept = nullptr;
}

int main() {
    g_kept = new char[4096];
    g_kept[0] = 1;
    g_kept = nullptr;
    std::puts("lost 4096 bytes");
    return 0;
}
