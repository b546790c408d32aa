// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/display.hpp"

namespace platform {

// A Windows program always has a desktop to show windows and boxes on.
bool display_available() { return true; }

}  // namespace platform
