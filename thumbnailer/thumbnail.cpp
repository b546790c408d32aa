// SPDX-License-Identifier: GPL-3.0-or-later
#include "thumbnailer/thumbnail.hpp"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/file.hpp"

namespace thumbnailer {

Size fit_size(int width, int height, int box) {
    if (width <= box && height <= box) return {width, height};
    const std::int64_t longer = std::max(width, height);
    const std::int64_t shorter = std::min(width, height);
    const int scaled =
        static_cast<int>(std::max<std::int64_t>(1, (shorter * box + longer / 2) / longer));
    return width >= height ? Size{box, scaled} : Size{scaled, box};
}

namespace {

// What the row filler needs; plain data, so it may live in a set-jump frame.
struct RowSource {
    const base::IndexedPicture* picture;
    const int* columns;  // source column of every output column
    Size size;
    std::uint8_t* row;  // size.width × 3 bytes
};

// Fills the RGB bytes of output row y (row 0 at the top). Only the source rows
// that are sampled are ever looked at, so even the largest picture is never
// expanded to colours as a whole.
void fill_row(const RowSource& s, int y) noexcept {
    const base::IndexedPicture& p = *s.picture;
    const int source_row = sample_at(y, s.size.height, p.height);
    const std::uint8_t* indices = p.row(source_row);
    const int data_width = p.data_width(source_row);
    std::uint8_t* out = s.row;
    for (int x = 0; x < s.size.width; ++x) {
        const int column = s.columns[x];
        const base::Rgb colour = column < data_width ? p.palette[indices[column]] : 0;
        out[0] = static_cast<std::uint8_t>(colour);
        out[1] = static_cast<std::uint8_t>(colour >> 8);
        out[2] = static_cast<std::uint8_t>(colour >> 16);
        out += 3;
    }
}

// libpng's error text, kept for the message; the callbacks below touch only
// this plain record and the output file.
struct PngError {
    char text[160];
};

void on_png_error(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngError*>(png_get_error_ptr(png));
    std::strncpy(error->text, message ? message : "libpng error", sizeof error->text - 1);
    error->text[sizeof error->text - 1] = '\0';
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, std::size_t n) {
    // OutputFile::write keeps its first error until commit() reports it.
    static_cast<platform::OutputFile*>(png_get_io_ptr(png))->write(data, n);
}

void on_png_flush(png_structp) {}

// The set-jump frame: trivially destructible locals only; the owners live in
// write_thumbnail. Returns false after a libpng error.
bool write_png_rows(png_structp png, png_infop info, const RowSource& source) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, static_cast<png_uint_32>(source.size.width),
                 static_cast<png_uint_32>(source.size.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < source.size.height; ++y) {
        fill_row(source, y);
        png_write_row(png, source.row);
    }
    png_write_end(png, info);
    return true;
}

struct PngWriteOwner {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWriteOwner() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

}  // namespace

base::Status write_thumbnail(const base::IndexedPicture& picture, Size size,
                             const std::string& path) {
    using base::ErrorKind;
    using base::make_error;

    std::vector<int> columns(static_cast<std::size_t>(size.width));
    for (int x = 0; x < size.width; ++x)
        columns[static_cast<std::size_t>(x)] = sample_at(x, size.width, picture.width);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(size.width) * 3);

    auto created = platform::OutputFile::create(path);
    if (!created) return created.error();
    platform::OutputFile& file = created.value();

    PngError error{};
    PngWriteOwner owner;
    owner.png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_png_error, on_png_warning);
    if (!owner.png) return make_error(ErrorKind::out_of_memory, "cannot start the PNG writer");
    owner.info = png_create_info_struct(owner.png);
    if (!owner.info) return make_error(ErrorKind::out_of_memory, "cannot start the PNG writer");
    png_set_write_fn(owner.png, &file, on_png_write, on_png_flush);

    const RowSource source{&picture, columns.data(), size, row.data()};
    if (!write_png_rows(owner.png, owner.info, source)) {
        return make_error(ErrorKind::io, std::string("PNG writer failed: ") + error.text);
    }
    return file.commit();
}

}  // namespace thumbnailer
