// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/display.hpp"

#include <cstdlib>

namespace platform {

// Goes by the environment alone: either variable set and not empty counts, without trying a
// connection.
bool display_available() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace platform
