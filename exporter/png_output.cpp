// SPDX-License-Identifier: GPL-3.0-or-later
// Indexed PNG output through libpng's simplified writer: a colour-mapped
// image of one index byte a pixel, which libpng packs at the fewest bits its
// colour map allows.
#include <png.h>

#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "exporter/destination.hpp"
#include "exporter/export.hpp"

namespace exporter {
namespace {

// Frees libpng's state of an image written, whatever happened.
struct ImageOwner {
    png_image image{};
    ~ImageOwner() { png_image_free(&image); }
};

}  // namespace

// The colour map as the simplified writer takes it: red, green, blue, and
// with a transparent entry an alpha byte each, 255 but for that entry's 0
// (libpng then writes tRNS up to the last entry that is not opaque).
std::vector<png_byte> colour_map(const Picture& picture, std::optional<int> transparent) {
    const std::size_t channels = transparent ? 4 : 3;
    std::vector<png_byte> map(channels * static_cast<std::size_t>(picture.colours));
    for (int i = 0; i < picture.colours; ++i) {
        const base::Rgb c = picture.view.palette[static_cast<std::size_t>(i)];
        png_byte* entry = map.data() + channels * static_cast<std::size_t>(i);
        entry[0] = static_cast<png_byte>(c);
        entry[1] = static_cast<png_byte>(c >> 8);
        entry[2] = static_cast<png_byte>(c >> 16);
        if (transparent) entry[3] = i == *transparent ? 0 : 255;
    }
    return map;
}

base::Result<std::uint64_t> write_png(const Picture& picture, std::optional<int> transparent,
                                      const std::string& path) {
    using base::ErrorKind;
    using base::make_error;
    const base::IndexedPicture& view = picture.view;
    const std::vector<png_byte> map = colour_map(picture, transparent);
    ImageOwner owner;
    png_image& image = owner.image;
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(view.width);
    image.height = static_cast<png_uint_32>(view.height);
    image.format = transparent ? PNG_FORMAT_RGBA_COLORMAP : PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = static_cast<png_uint_32>(picture.colours);
    // Row 0 is the top one; the rows lie top_row + y × stride in memory, and
    // libpng takes a buffer and a stride that says which way the rows go.
    const std::uint8_t* first = view.stride < 0 ? view.row(view.height - 1) : view.row(0);
    const auto stride = static_cast<png_int_32>(view.stride);
    // One pass into a block of the largest size the PNG can have (its pages
    // are only touched as far as the file goes).
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
    std::unique_ptr<png_byte[]> bytes(new (std::nothrow) png_byte[size]);
    if (!bytes) return make_error(ErrorKind::out_of_memory, "not enough memory for the PNG file");
    if (!png_image_write_to_memory(&image, bytes.get(), &size, 0, first, stride, map.data())) {
        return make_error(ErrorKind::io, std::string("PNG writer failed: ") + image.message);
    }

    auto created = Destination::open(path);
    if (!created) return created.error();
    Destination& file = created.value();
    file.write(bytes.get(), size);
    if (base::Status s = file.commit(); !s) return s.error();
    return std::uint64_t{size};
}

}  // namespace exporter
