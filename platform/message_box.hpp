// The modal message box with a title, a text and one OK button.
#pragma once

#include <string_view>

namespace platform {

// Writes "context: title: text" (or "title: text" without a context) as one
// line on stderr, so that terminals and scripts always see it, and then, when
// a display is there, shows the modal box and returns once it is dismissed.
// Without a display stderr is all there is; the call never waits then.
void message_box(std::string_view title, std::string_view text, std::string_view context = {});

}  // namespace platform
