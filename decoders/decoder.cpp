// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoders/decoder.hpp"

#include "platform/memory.hpp"

namespace decoders {

// Supplies the shared defaults, runs painted pixel by pixel into a row buffer and a single frame
// passed on to decode, and the sink that keeps the result as one bitmap.
void PictureSink::put_runs(int y, std::span<const Run> runs) {
    std::uint8_t* row = row_buffer(y);
    for (const Run& r : runs) {
        // Three bytes a pixel, so a run at x = 4 starts at byte 12; nothing is clipped, so runs
        // must lie inside the row.
        std::uint8_t* p = row + static_cast<std::ptrdiff_t>(r.x) * 3;
        for (int i = 0; i < r.length; ++i, p += 3) base::put_rgb(p, r.colour);
    }
    row_done(y);
}

base::Status Decoder::frame(int index, PictureSink& sink, base::Warnings& warnings) {
    if (index != 0 || handed_out_) {
        return base::make_error(base::ErrorKind::malformed,
                                "no frame " + std::to_string(index) + " to decode");
    }
    // Set before decoding, so a decode that fails uses up the frame too and a second call is
    // refused.
    handed_out_ = true;
    return decode(sink, warnings);
}

base::Status BitmapSink::put_picture(base::Bitmap picture) {
    bitmap_ = std::move(picture);
    return {};
}

base::Status BitmapSink::begin_rows(const RowLayout& layout) {
    auto made = platform::create_bitmap(layout.width, layout.height, layout.format);
    if (!made) return made.error();
    // Replaced only once the new bitmap exists; a failed allocation leaves the old one in place.
    bitmap_ = std::move(made.value());
    if (layout.format == base::PixelFormat::indexed8) {
        bitmap_.colour_table() = layout.colour_table;
        bitmap_.file_table() = layout.file_table;
    }
    return {};
}

}  // namespace decoders
