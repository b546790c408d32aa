// SPDX-License-Identifier: GPL-3.0-or-later
#include "thumbnailer/thumbnail.hpp"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>

#include "platform/file.hpp"

namespace thumbnailer {

// Turns decoded palette rows into a small RGB picture and stores it as a PNG. The box fit fixes
// the output size, and the canvas constructor works out once which source column each output
// column shows. Rows then arrive from the bottom up, and a countdown of output rows decides which
// of them are drawn and which pass unused. Once the rows are in, the writer hands the finished
// pixels to libpng from the top down, with callbacks that carry data to the output file and errors
// back through a long jump.
Size fit_size(int width, int height, int box) {
    if (width <= box && height <= box) return {width, height};
    const std::int64_t longer = std::max(width, height);
    const std::int64_t shorter = std::min(width, height);
    // Adding half the divisor rounds to nearest: 1000 × 333 in a box of 128 gives (42624 + 500) /
    // 1000 = 43. A 10000 × 10 strip would give 0, hence the minimum of 1. The products are 64-bit
    // because two ints multiplied can overflow an int.
    const int scaled =
        static_cast<int>(std::max<std::int64_t>(1, (shorter * box + longer / 2) / longer));
    return width >= height ? Size{box, scaled} : Size{scaled, box};
}

Canvas::Canvas(Size size, Size source, const unsigned char (&palette)[256][3])
    : size_(size), source_(source), next_row_(size.height - 1) {
    for (std::size_t i = 0; i < colours_.size(); ++i)
        std::memcpy(colours_[i].data(), palette[i], 3);
    const auto width = static_cast<std::size_t>(size.width);
    columns_.reset(new (std::nothrow) int[width]);
    // pixels_ stays null here too, so made() reports either failed allocation.
    if (!columns_) return;
    for (int x = 0; x < size.width; ++x)
        columns_[static_cast<std::size_t>(x)] = sample_at(x, size.width, source.width);
    // Value-initialised: black until a row is drawn.
    pixels_.reset(new (std::nothrow)
                      std::uint8_t[width * static_cast<std::size_t>(size.height) * 3]());
}

void Canvas::take_row(int y, const std::uint8_t* indices, int decoded) {
    // With 10 source rows and 4 output rows, the rows sampled are 8, 6, 3 and 1 for output rows 3
    // down to 0, so source row 9 draws nothing. A sampled row that never arrives would block the
    // countdown, leaving everything above it black.
    while (next_row_ >= 0 && sample_at(next_row_, size_.height, source_.height) == y) {
        std::uint8_t* out = pixels_.get() + static_cast<std::size_t>(next_row_) *
                                                static_cast<std::size_t>(size_.width) * 3;
        for (int x = 0; x < size_.width; ++x) {
            const int column = columns_[static_cast<std::size_t>(x)];
            // Indices from `decoded` on are not known yet, so those pixels keep their black.
            if (column < decoded) std::memcpy(out + 3 * x, colours_[indices[column]].data(), 3);
        }
        --next_row_;
    }
}

const std::uint8_t* Canvas::row(int y) const {
    return pixels_.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(size_.width) * 3;
}

namespace {

// libpng's error text, kept for the message; the callbacks below touch only
// this plain record and the output file.
struct PngError {
    char text[160];
};

void on_png_error(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngError*>(png_get_error_ptr(png));
    std::strncpy(error->text, message ? message : "libpng error", sizeof error->text - 1);
    // strncpy adds no terminator when the message fills the space.
    error->text[sizeof error->text - 1] = '\0';
    // libpng requires that an error handler never return; this lands at the setjmp in
    // write_png_rows.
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
bool write_png_rows(png_structp png, png_infop info, const Canvas& canvas) {
    if (setjmp(png_jmpbuf(png))) return false;
    const Size size = canvas.size();
    png_set_IHDR(png, info, static_cast<png_uint_32>(size.width),
                 static_cast<png_uint_32>(size.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < size.height; ++y) png_write_row(png, canvas.row(y));
    png_write_end(png, info);
    return true;
}

struct PngWriteOwner {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWriteOwner() {
        // info is still null if creating it failed after png was made.
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

}  // namespace

base::Status write_thumbnail(const Canvas& canvas, const std::string& path) {
    using base::ErrorKind;
    using base::make_error;

    auto created = platform::OutputFile::create(path);
    if (!created) return created.error();
    platform::OutputFile& file = created.value();

    // Declared before the owner, so this record and the file outlive the libpng structures that
    // point to them.
    PngError error{};
    PngWriteOwner owner;
    owner.png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_png_error, on_png_warning);
    if (!owner.png) return make_error(ErrorKind::out_of_memory, "cannot start the PNG writer");
    owner.info = png_create_info_struct(owner.png);
    if (!owner.info) return make_error(ErrorKind::out_of_memory, "cannot start the PNG writer");
    png_set_write_fn(owner.png, &file, on_png_write, on_png_flush);

    if (!write_png_rows(owner.png, owner.info, canvas)) {
        return make_error(ErrorKind::io, std::string("PNG writer failed: ") + error.text);
    }
    return file.commit();
}

}  // namespace thumbnailer
