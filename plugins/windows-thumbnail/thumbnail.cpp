// SPDX-License-Identifier: GPL-3.0-or-later
#include "thumbnail.hpp"

#include <algorithm>
#include <vector>

namespace kpal_thumbnail {

Size fit_box(int width, int height, int box) {
    const std::int64_t longer = std::max(width, height);
    const std::int64_t shorter = std::min(width, height);
    const int scaled =
        static_cast<int>(std::max<std::int64_t>(1, (shorter * box + longer / 2) / longer));
    return width >= height ? Size{box, scaled} : Size{scaled, box};
}

// One step of the decoder: feeds the next bytes, or says the file has ended.
kpal_status ThumbnailReader::next(unsigned char* row, std::size_t room) {
    for (;;) {
        if (at_ == have_ && !at_end_) {
            const std::ptrdiff_t got = source_.read(block_.data(), block_.size());
            if (got < 0) return KPAL_READ_ERROR;
            have_ = static_cast<std::size_t>(got);
            at_ = 0;
            at_end_ = got == 0;
            continue;
        }
        std::size_t used = 0;
        const kpal_status status = at_ < have_ ? kpal_stream_feed(&stream_, block_.data() + at_,
                                                                  have_ - at_, &used, row, room)
                                               : kpal_stream_end(&stream_, row, room);
        at_ += used;
        if (status != KPAL_NEED_DATA) return status;
        if (at_end_) return KPAL_BAD_ARGUMENT;  // the decoder wants what is not there
        at_ = have_;
    }
}

kpal_status ThumbnailReader::read_header() {
    const kpal_status status = next(nullptr, 0);
    if (status != KPAL_HEADER) return status == KPAL_OK ? KPAL_BAD_ARGUMENT : status;
    if (width() <= 0 || height() <= 0) return KPAL_BAD_SIZE;
    return KPAL_OK;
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
        const unsigned char* p = stream_.info.palette[i];
        canvas.colours[static_cast<std::size_t>(i)] =
            0xFF000000u | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }
    for (;;) {
        const kpal_status status = next(row.data(), row.size());
        switch (status) {
            case KPAL_ROW:
                draw_source_row(canvas, stream_.y, h, row.data(), w);
                break;
            case KPAL_NOT_ENOUGH_DATA:
                if (stream_.y >= 0) draw_source_row(canvas, stream_.y, h, row.data(), stream_.x);
                return status;
            default:
                return status;
        }
    }
}

}  // namespace kpal_thumbnail
