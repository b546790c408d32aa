// SPDX-License-Identifier: GPL-3.0-or-later
#include "thumbnail.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace kpal_thumbnail {

Size fit_box(int width, int height, int box) {
    const std::int64_t longer = std::max(width, height);
    const std::int64_t shorter = std::min(width, height);
    const int scaled =
        static_cast<int>(std::max<std::int64_t>(1, (shorter * box + longer / 2) / longer));
    return width >= height ? Size{box, scaled} : Size{scaled, box};
}

namespace {

// libkpal's read function over the source.
std::ptrdiff_t read_source(void* user, void* buffer, std::size_t size) {
    return static_cast<ByteSource*>(user)->read(static_cast<unsigned char*>(buffer), size);
}

}  // namespace

ThumbnailReader::ThumbnailReader(ByteSource& source) {
    kpal_reader_init(&reader_, read_source, &source);
}

kpal_status ThumbnailReader::read_header() {
    const kpal_status status = kpal_reader_header(&reader_, nullptr);
    if (status != KPAL_OK) return status;
    return kpal_size_usable(width(), height()) ? KPAL_OK : KPAL_BAD_SIZE;
}

namespace {

// What drawing one row of the source needs.
struct Canvas {
    Size size;
    std::uint32_t* pixels;
    const int* columns;  // size.width source columns
    std::array<std::uint32_t, 256> colours;
    int next_row;  // the lowest output row not drawn yet, counting upwards
};

// Draws every output row that samples source row y, whose first `decoded`
// pixels are known; output rows are sampled bottom to top as the rows come.
void draw_source_row(Canvas& c, int y, int rows_in, const unsigned char* row, int decoded) {
    while (c.next_row >= 0 && sample_at(c.next_row, c.size.height, rows_in) == y) {
        std::uint32_t* out = c.pixels + static_cast<std::size_t>(c.next_row) * c.size.width;
        for (int x = 0; x < c.size.width; ++x) {
            const int column = c.columns[x];
            if (column < decoded) out[x] = c.colours[row[column]];
        }
        --c.next_row;
    }
}

}  // namespace

kpal_status ThumbnailReader::draw(Size size, std::uint32_t* pixels) {
    const int w = width();
    const int h = height();
    std::fill_n(pixels, static_cast<std::size_t>(size.width) * size.height, 0xFF000000u);
    std::vector<int> columns(static_cast<std::size_t>(size.width));
    for (int x = 0; x < size.width; ++x)
        columns[static_cast<std::size_t>(x)] = sample_at(x, size.width, w);
    std::vector<unsigned char> row(static_cast<std::size_t>(w));

    Canvas canvas{size, pixels, columns.data(), {}, size.height - 1};
    for (int i = 0; i < 256; ++i) {
        const unsigned char* p = reader_.stream.info.palette[i];
        canvas.colours[static_cast<std::size_t>(i)] =
            0xFF000000u | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }
    kpal_status status;
    while ((status = kpal_reader_row(&reader_, row.data(), row.size())) == KPAL_ROW)
        draw_source_row(canvas, reader_.stream.y, h, row.data(), w);
    if (status == KPAL_NOT_ENOUGH_DATA && reader_.stream.y >= 0)
        draw_source_row(canvas, reader_.stream.y, h, row.data(), reader_.stream.x);
    return status;
}

}  // namespace kpal_thumbnail
