// SPDX-License-Identifier: GPL-3.0-or-later
// A window for the viewer's fault tests, which have no display: instead of
// showing the picture it writes to stdout what a window would show (the
// title, the size and a digest of every pixel's colour), so that a test can
// tell a picture shown whole from one that a fault changed.
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "platform/window.hpp"

namespace platform {

base::Status show_picture(const base::IndexedPicture& picture, const WindowLook& look) {
    std::uint64_t digest = 14695981039346656037u;  // FNV-1a over the colours, row by row
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            digest = (digest ^ picture.colour(x, y)) * 1099511628211u;
        }
    }
    std::printf("%s: %d x %d, %016" PRIx64 "\n", look.title.c_str(), picture.width, picture.height,
                digest);
    return {};
}

}  // namespace platform
