/*
 * Collects a decoded picture in one bitmap, either taken over whole or allocated up front for
 * rows.
 */
#include "converter/decoders/decoder.hpp"

#include "platform/memory.hpp"

namespace decoders {

base::Status BitmapSink::put_picture(base::Bitmap picture) {
    bitmap_ = std::move(picture);
    return {};
}

base::Status BitmapSink::begin_rows(const RowLayout& layout) {
    auto made = platform::create_bitmap(layout.width, layout.height, layout.format);
    if (!made) return made.error();
    bitmap_ = std::move(made.value());
    // Set after the move above, which would otherwise overwrite the table.
    if (layout.format == base::PixelFormat::indexed8) bitmap_.colour_table() = layout.colour_table;
    return {};
}

}  // namespace decoders
