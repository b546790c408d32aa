// SPDX-License-Identifier: GPL-3.0-or-later
// Words that are close in spelling: the option a user meant when the one
// typed is not known.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base {

// The number of single-character insertions, deletions and substitutions
// that turn a into b.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The candidate nearest to `given`, when one is close: at most two edits
// away, and fewer edits than half of the candidate's length. Of candidates
// equally near, the first.
std::optional<std::string> nearest_spelling(std::string_view given,
                                            std::span<const std::string_view> candidates);

// "unknown option ARG" with " (did you mean OPTION?)" when one is close;
// the part of ARG before an "=" is what is compared. ARG is written as it
// is: the caller escapes it for a message.
std::string unknown_option_text(std::string_view arg, std::span<const std::string_view> candidates);

}  // namespace base
