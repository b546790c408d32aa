// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/palette_index.hpp"

#include <cstring>

#include "base/limits.hpp"
#include "converter/index_sink.hpp"
#include "platform/memory.hpp"

namespace converter {

// Feeds a bitmap row by row through a sink that gathers its distinct colours, then turns the
// sink's rows into palette indices in a buffer of their own. The mapping needs the finished sink,
// so it follows finish_rows and the colour limit. The output is reset first and filled in stages,
// so its indices count only when the status is ok.
IndexStatus index_picture(const base::Bitmap& bitmap, IndexedBitmap& out) {
    out.width = bitmap.width();
    out.height = bitmap.height();
    out.palette.clear();
    out.colours = 0;
    const auto total = base::checked_size(static_cast<std::size_t>(out.width),
                                          static_cast<std::size_t>(out.height));
    if (!total) return IndexStatus::out_of_memory;

    // The rows go through the sink one at a time, bottom row first, so that
    // the bitmap stays as it is.
    IndexSink sink;
    decoders::RowLayout layout;
    layout.width = out.width;
    layout.height = out.height;
    layout.format = bitmap.format();
    layout.colour_table = bitmap.colour_table();
    if (!sink.begin_rows(layout)) return IndexStatus::out_of_memory;
    const std::size_t row_bytes =
        static_cast<std::size_t>(out.width) * base::bytes_per_pixel(bitmap.format());
    for (int y = out.height - 1; y >= 0; --y) {
        std::memcpy(sink.row_buffer(y), bitmap.row(y), row_bytes);
        sink.row_done(y);
    }
    if (!sink.finish_rows()) return IndexStatus::out_of_memory;
    // Stored before the limit is tested, so that the caller can report the count even on failure.
    out.colours = sink.colour_count();
    if (sink.too_many_colours()) return IndexStatus::too_many_colours;

    out.palette.assign(sink.palette().begin(), sink.palette().end());
    out.indices = platform::allocate_block(*total, false);
    // A picture without pixels may get an empty block, which is no failure.
    if (!out.indices && *total > 0) return IndexStatus::out_of_memory;
    std::uint8_t* to = out.indices.data();
    // Rows are packed without padding: with width 5, column 3 of row 2 lands at byte 13.
    for (int k = 0; k < out.height; ++k, to += out.width) {
        const auto row = sink.rows().row(k);
        for (int x = 0; x < out.width; ++x) to[x] = sink.map()[row[static_cast<std::size_t>(x)]];
    }
    return IndexStatus::ok;
}

}  // namespace converter
