// SPDX-License-Identifier: GPL-3.0-or-later
// The bitmap a thumbnail is drawn into, and read back from by the tests.
#pragma once

#include <windows.h>

namespace kpal_thumbnail {

// A top-down 32-bit bitmap without compression, width × height pixels.
inline BITMAPINFO top_down_32bit(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

}  // namespace kpal_thumbnail
