// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a display is there to show windows and boxes on.
#pragma once

namespace platform {

// True when the environment names a display to talk to (DISPLAY or
// WAYLAND_DISPLAY on Linux). Says nothing about whether it answers.
bool display_available();

}  // namespace platform
