// SPDX-License-Identifier: GPL-3.0-or-later
// Names that Windows takes for something other than a file in a folder.
#pragma once

#include <string_view>

namespace platform::win32 {

// The part of the path after its last separator (and after a drive letter).
std::string_view last_component(std::string_view path);

// Windows takes these names, with any extension ("aux.png") and trailing
// spaces or a colon, as devices in every folder: opening one reaches a
// console, a printer port or a serial line, never a file.
bool is_device_name(std::string_view path);

// A path into Windows' device or pipe namespace rather than a folder: "\\.\pipe\x".
bool is_pipe_path(std::string_view path);

}  // namespace platform::win32
