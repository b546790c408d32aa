// SPDX-License-Identifier: GPL-3.0-or-later
// UTF-8 inside, UTF-16 towards Windows: text and path conversions, and the
// words for Windows error codes.
#pragma once

#include <string>
#include <string_view>

namespace platform::win32 {

// UTF-16 from UTF-8 and back; invalid sequences become U+FFFD.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// A path as Windows' file calls want it: UTF-16, and in the extended form
// (\\?\C:\..., \\?\UNC\server\share\...) when it is too long for the classic
// form, so that paths beyond 260 characters work everywhere.
std::wstring file_path(const std::string& path);

// The reason for a Windows error code, in the words the Linux programs use
// for the same cause where there is one ("No such file or directory"), else
// the system's own text.
std::string error_text(unsigned long code);

}  // namespace platform::win32
