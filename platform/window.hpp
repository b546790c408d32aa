// SPDX-License-Identifier: GPL-3.0-or-later
// The window that shows a picture: a resizable top-level window that paints
// the picture unscaled at its top-left corner and a background colour
// wherever the picture does not reach.
//
// The picture stays as indices and a palette (one byte a pixel); only the
// part that is visible is turned into colours, tile by tile, on every repaint,
// so the largest picture costs no more screen memory than one tile.
#pragma once

#include <string>

#include "base/indexed_picture.hpp"
#include "base/result.hpp"

namespace platform {

struct WindowLook {
    std::string title;
    int inner_width = 0;  // size of the inner area at creation
    int inner_height = 0;
    base::Rgb background = 0;
};

// Opens the window at the top-left corner of the screen, shows the picture and
// returns once the user has asked to close the window (close box, window menu,
// Alt+F4, WM_DELETE_WINDOW). Clicks and keys change nothing. Fails before
// showing anything when there is no display to show it on (none named, or a
// video driver nobody can see, such as "offscreen" or "dummy"), or when the
// window cannot be made.
base::Status show_picture(const base::IndexedPicture& picture, const WindowLook& look);

}  // namespace platform
