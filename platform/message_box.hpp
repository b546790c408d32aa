// SPDX-License-Identifier: GPL-3.0-or-later
// The modal message box with a title, a text and one OK button.
#pragma once

#include <string_view>

namespace platform {

// Shows the modal box when a display is there and returns once it is
// dismissed; without a display it does nothing and never waits. Call it from
// one thread only. The box goes with the program: when the program ends, by
// an interruption too, no box stays on the screen.
void show_message_box(std::string_view title, std::string_view text);

// Writes "context: title: text" (or "title: text" without a context) as one
// line on stderr, so that terminals and scripts always see it, and then shows
// the box as show_message_box does.
void message_box(std::string_view title, std::string_view text, std::string_view context = {});

}  // namespace platform
