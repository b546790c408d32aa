// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/message_box.hpp"

#include <windows.h>

#include <string>

#include "platform/console.hpp"
#include "platform/win32/wide.hpp"

namespace platform {

void show_message_box(std::string_view title, std::string_view text) {
    // One OK button and the error icon. The box comes to the front: the
    // program has no other window then. It belongs to the process and goes
    // when the process ends.
    const std::wstring wide_title = win32::widen(title);
    const std::wstring wide_text = win32::widen(text);
    ::MessageBoxW(nullptr, wide_text.c_str(), wide_title.c_str(),
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace platform
