// SPDX-License-Identifier: GPL-3.0-or-later
// File names as messages show them: on one line, and unable to drive the
// terminal they are printed on.
#pragma once

#include <string>
#include <string_view>

namespace base {

// What a backslash in a name is: an ordinary character that must be escaped
// itself so that "\n" in a message always means a newline (POSIX), or the
// separator of folders that no name can contain (Windows), left as it is.
enum class Backslash { escaped, separator };

#if defined(_WIN32)
inline constexpr Backslash k_system_backslash = Backslash::separator;
#else
inline constexpr Backslash k_system_backslash = Backslash::escaped;
#endif

// The name with every control character written out: "\n", "\r", "\t" for
// those three, "\xHH" (two lower-case hex digits) for the other bytes below
// 0x20, for 0x7f, for the UTF-8 form of the controls U+0080 to U+009F and for
// every byte that is not part of valid UTF-8. Valid UTF-8 otherwise stays as
// it is, so names in any script read as they are.
std::string escape_name(std::string_view name, Backslash backslash = k_system_backslash);

}  // namespace base
