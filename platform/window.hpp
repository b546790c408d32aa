// The window that shows a decoded picture: a resizable top-level SDL window
// that paints the picture unscaled at its top-left corner and a background
// colour wherever the picture does not reach.
//
// The picture stays as indices and a palette (one byte a pixel); only the
// part that is visible is turned into colours, tile by tile, on every repaint,
// so the largest picture the format allows costs no more texture memory than
// one tile of at most 512 x 512 pixels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "format/reader.hpp"
#include "platform/result.hpp"

namespace platform {

struct WindowLook {
    std::string title;
    int inner_width = 0;  // size of the inner area at creation
    int inner_height = 0;
    format::Rgb background = 0;
};

// Opens the window at the top-left corner of the screen, shows the picture and
// returns once the user has asked to close the window (close box, window menu,
// Alt+F4, WM_DELETE_WINDOW). Clicks and keys change nothing. Fails before
// showing anything when there is no display to show it on (no DISPLAY or
// WAYLAND_DISPLAY, or a video driver nobody can see, such as "offscreen" or
// "dummy"), or when the window or its renderer cannot be made.
Status show_picture(const format::Picture& picture, const WindowLook& look);

// The palette as 32-bit ARGB pixels (alpha 0xFF); entries the file did not
// define are black.
std::array<std::uint32_t, 256> argb_palette(const format::Picture& picture);

// Writes the block of the picture with its top-left corner at column x, row y
// (row 0 at the top), width w and height h, as ARGB pixels: row r of the block
// starts at out + r × pitch (pitch in pixels). Pixels that were never decoded
// are black. The block must lie inside the picture.
void fill_block(const format::Picture& picture, const std::array<std::uint32_t, 256>& colours,
                int x, int y, int w, int h, std::uint32_t* out, std::size_t pitch);

}  // namespace platform
