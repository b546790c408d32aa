// SPDX-License-Identifier: GPL-3.0-or-later
// The steps between Windows' command line and the programs' arguments: the
// line split as CommandLineToArgvW splits it, with a note of the arguments
// that had quotes, and the wildcards that Windows programs expand themselves
// (cmd.exe does not).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::win32 {

struct Argument {
    std::wstring text;
    bool quoted = false;  // a quote of the line's own (not an escaped \") stood in it
};

// The arguments after the program's name, as CommandLineToArgvW gives them.
std::vector<Argument> split_command_line(std::wstring_view line);

// Whether `name` matches `pattern` as Windows matches file names: `*` any
// run of characters, `?` one, case ignored, and a pattern ending in ".*"
// also matching the name without an extension ("*.*" matches every name).
bool name_matches(std::wstring_view name, std::wstring_view pattern);

// Each argument with `*` or `?` in its last part (the part after the last
// `\`, `/` or drive colon) replaced by the names of the files and folders
// that match it, with that same folder part, sorted with case ignored. An
// argument stays as it is when it has no wildcard, matches nothing, has
// quotes (a quoted argument is taken literally), starts with '-' (an
// option) or is "/?".
std::vector<std::wstring> expand_wildcards(const std::vector<Argument>& args);

}  // namespace platform::win32
