// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/ico_builder.hpp"

#include <png.h>

#include <stdexcept>

namespace testing_support {

Bytes make_ico(const std::vector<IconImage>& images, std::uint16_t type) {
    Bytes b;
    put16(b, 0);
    put16(b, type);
    put16(b, static_cast<unsigned>(images.size()));
    // The first image follows the 6-byte header and the 16-byte entries, so with two images it
    // starts at 38.
    std::uint32_t at = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (const IconImage& image : images) {
        b.push_back(static_cast<std::uint8_t>(image.width & 0xFF));
        b.push_back(static_cast<std::uint8_t>(image.height & 0xFF));
        b.push_back(0);
        b.push_back(0);
        put16(b, 1);
        put16(b, static_cast<unsigned>(image.bits));
        // An override changes only what the directory claims; the image bytes are written in full
        // either way.
        put32(b, image.size ? *image.size : static_cast<std::uint32_t>(image.data.size()));
        put32(b, image.offset ? *image.offset : at);
        // Advances by the real length even when size or offset is overridden, so one false entry
        // does not shift those after it.
        at += static_cast<std::uint32_t>(image.data.size());
    }
    for (const IconImage& image : images) b.insert(b.end(), image.data.begin(), image.data.end());
    return b;
}

Bytes make_icon_dib(int width, int height, int bits, const std::vector<std::uint32_t>& values,
                    const std::vector<Rgb>& palette, bool mask_bit) {
    DibLayout layout;
    layout.width = width;
    layout.height = 2 * height;
    layout.bits = static_cast<std::uint16_t>(bits);
    layout.palette = palette;
    // A count of 0 in the header stands for the full table, so 16 colours at 4 bits leave it 0
    // while 3 colours store 3.
    if (bits <= 8 && palette.size() != (std::size_t{1} << bits))
        layout.colours_used = static_cast<std::uint32_t>(palette.size());
    layout.pixels = pack_rows(width, height, bits, values);
    // The mask needs one value for each pixel and has its own row padding: at width 5 its rows
    // take 4 bytes, while 8-bit colour rows take 8.
    const Bytes mask =
        pack_rows(width, height, 1, std::vector<std::uint32_t>(values.size(), mask_bit ? 1 : 0));
    // Joined before make_dib runs, so the image size in the header covers colour rows and mask
    // together.
    layout.pixels.insert(layout.pixels.end(), mask.begin(), mask.end());
    return make_dib(layout);
}

Bytes make_png(int width, int height, const std::vector<Rgb>& pixels, bool alpha,
               std::uint8_t alpha_value) {
    const int channels = alpha ? 4 : 3;
    std::vector<std::uint8_t> raw;
    for (Rgb c : pixels) {
        // PNG samples run red, green, blue, so the low byte of Rgb goes first, unlike in the
        // bitmap writers.
        raw.push_back(static_cast<std::uint8_t>(c));
        raw.push_back(static_cast<std::uint8_t>(c >> 8));
        raw.push_back(static_cast<std::uint8_t>(c >> 16));
        if (alpha) raw.push_back(alpha_value);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only works out the space needed and stores it in size; the second
    // call writes the file into a buffer of that length.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, raw.data(), width * channels,
                                   nullptr)) {
        throw std::runtime_error("cannot size the test PNG");
    }
    Bytes out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, raw.data(), width * channels,
                                   nullptr)) {
        throw std::runtime_error("cannot write the test PNG");
    }
    // The second call sets size to the bytes really written, so any surplus is cut off.
    out.resize(size);
    return out;
}

}  // namespace testing_support
