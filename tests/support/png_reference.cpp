// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/png_reference.hpp"

#include <png.h>

#include <cstring>

namespace testing_support {

// Decodes a PNG file to 8-bit RGBA through libpng's simplified read interface.
bool read_png_rgba(const std::string& path, RgbaImage& out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Set between begin and finish: PNG_IMAGE_SIZE depends on it and finish converts to it. The
    // row stride of 0 below means rows without padding.
    image.format = PNG_FORMAT_RGBA;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgba.assign(PNG_IMAGE_SIZE(image), 0);
    const bool ok = png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

}  // namespace testing_support
