// SPDX-License-Identifier: GPL-3.0-or-later
// Indexed PNG output through libpng's simplified writer: a colour-mapped
// image of one index byte a pixel, which libpng packs at the fewest bits its
// colour map allows.
#include <png.h>

#include <vector>

#include "exporter/export.hpp"
#include "platform/file.hpp"

namespace exporter {
namespace {

// Frees libpng's state of an image written, whatever happened.
struct ImageOwner {
    png_image image{};
    ~ImageOwner() { png_image_free(&image); }
};

}  // namespace

base::Status write_png(const Picture& picture, const std::string& path) {
    using base::ErrorKind;
    using base::make_error;
    const base::IndexedPicture& view = picture.view;
    std::vector<png_byte> colour_map(3 * static_cast<std::size_t>(picture.colours));
    for (int i = 0; i < picture.colours; ++i) {
        const base::Rgb c = view.palette[static_cast<std::size_t>(i)];
        colour_map[3 * i] = static_cast<png_byte>(c);
        colour_map[3 * i + 1] = static_cast<png_byte>(c >> 8);
        colour_map[3 * i + 2] = static_cast<png_byte>(c >> 16);
    }
    ImageOwner owner;
    png_image& image = owner.image;
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(view.width);
    image.height = static_cast<png_uint_32>(view.height);
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = static_cast<png_uint_32>(picture.colours);
    // Row 0 is the top one; the rows lie top_row + y × stride in memory, and
    // libpng takes a buffer and a stride that says which way the rows go.
    const std::uint8_t* first = view.stride < 0 ? view.row(view.height - 1) : view.row(0);
    const auto stride = static_cast<png_int_32>(view.stride);
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, first, stride, colour_map.data())) {
        return make_error(ErrorKind::io, std::string("PNG writer failed: ") + image.message);
    }
    std::vector<png_byte> bytes(size);
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, first, stride,
                                   colour_map.data())) {
        return make_error(ErrorKind::io, std::string("PNG writer failed: ") + image.message);
    }

    auto created = platform::OutputFile::create(path);
    if (!created) return created.error();
    platform::OutputFile& file = created.value();
    file.write(bytes.data(), size);
    return file.commit();
}

}  // namespace exporter
