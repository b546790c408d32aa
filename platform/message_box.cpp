// SPDX-License-Identifier: GPL-3.0-or-later
// The message box with its stderr line, the same on every system; the box
// itself is each system's own (sdl/message_box.cpp, win32/message_box.cpp).
#include "platform/message_box.hpp"

#include <string>

#include "platform/console.hpp"

namespace platform {

void message_box(std::string_view title, std::string_view text, std::string_view context) {
    std::string line;
    if (!context.empty()) line.append(context).append(": ");
    line.append(title).append(": ").append(text).append("\n");
    write_error_line(line);
    show_message_box(title, text);
}

}  // namespace platform
