// SPDX-License-Identifier: GPL-3.0-or-later
#include "format-cpp/writer.hpp"

namespace format {
namespace {

// Checks a picture's limits and hands it to kpal_encode_rows, which pulls rows and pushes file
// bytes through the callbacks here. Both write_kpal overloads pass a Rows on their own stack as
// the user pointer; they differ in the row callback and in whether a map is applied. make_header
// works out a header on its own and is not part of that path.
kpal_info info_of(int width, int height, std::span<const Rgb> palette) {
    kpal_info info{};
    info.width = width;
    info.height = height;
    info.colour_count = static_cast<int>(palette.size());
    for (std::size_t i = 0; i < palette.size() && i < std::size(info.palette); ++i) {
        const auto b = palette_bytes(palette[i]);
        info.palette[i][0] = b[0];
        info.palette[i][1] = b[1];
        info.palette[i][2] = b[2];
    }
    return info;
}

// What the library's row and write functions reach: the rows, in one of two
// forms, and the sink.
struct Rows {
    ByteSink* sink = nullptr;
    int width = 0;
    int height = 0;
    const std::uint8_t* indices = nullptr;  // pixel order, or
    const IndexRows* rows = nullptr;
};

// Row y counts from the top; the rows are kept in pixel order, bottom row first.
const unsigned char* packed_row(void* user, int y) {
    const auto* r = static_cast<const Rows*>(user);
    // The library asks for y = height - 1 first: with height 3, y = 2 gives row 0, the start of
    // indices.
    return r->indices +
           static_cast<std::size_t>(r->height - 1 - y) * static_cast<std::size_t>(r->width);
}

const unsigned char* index_row(void* user, int y) {
    const auto* r = static_cast<const Rows*>(user);
    // Only the pointer outlives this call, so the row's bytes must stay valid while the library
    // uses them. A row may be asked for twice, once to count runs and once to write, and must be
    // the same both times.
    return r->rows->row(r->height - 1 - y).data();
}

int write_to_sink(void* user, const void* data, std::size_t n) {
    static_cast<Rows*>(user)->sink->write(static_cast<const std::uint8_t*>(data), n);
    // ByteSink::write gives no result, so the library is told that the bytes were taken; a sink
    // has to keep note of its own failures.
    return 0;
}

bool fits(int width, int height, std::span<const Rgb> palette) {
    return width >= 1 && width <= k_max_dimension && height >= 1 && height <= k_max_dimension &&
           !palette.empty() && palette.size() <= static_cast<std::size_t>(k_max_colours);
}

}  // namespace

Header make_header(int width, int height, int colours, std::uint64_t run_length_bytes) {
    Header h;
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    h.width = static_cast<std::int16_t>(width);
    h.height = static_cast<std::int16_t>(height);
    // A tie goes to run-length: for 10 x 10 pixels, 100 bytes give run-length, while 102 give raw
    // with a data_size of 100.
    const bool run_length = run_length_bytes <= pixels;
    h.encoding = run_length ? k_run_length : k_raw;
    h.data_size = static_cast<std::uint32_t>(run_length ? run_length_bytes : pixels);
    h.data_offset = static_cast<std::uint16_t>(k_header_size + 3 * colours);
    // 256 colours wrap to 0 here; the data_offset of 784 then tells a reader the count.
    h.colour_count = static_cast<std::uint8_t>(colours);
    return h;
}

bool write_kpal(ByteSink& sink, int width, int height, std::span<const Rgb> palette,
                std::span<const std::uint8_t> indices) {
    // fits() comes first so that the product is taken only of sizes from 1 to 32767.
    if (!fits(width, height, palette) ||
        indices.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        return false;
    }
    const kpal_info info = info_of(width, height, palette);
    Rows rows{&sink, width, height, indices.data(), nullptr};
    // Index values are tested only as they are written, so the sink may already hold earlier
    // blocks when this gives false.
    return kpal_encode_rows(&info, packed_row, nullptr, write_to_sink, &rows) == KPAL_OK;
}

bool write_kpal(ByteSink& sink, int width, int height, std::span<const Rgb> palette,
                const IndexRows& index_rows, const IndexMap& map) {
    if (!fits(width, height, palette)) return false;
    const kpal_info info = info_of(width, height, palette);
    Rows rows{&sink, width, height, nullptr, &index_rows};
    // Runs are found on the bytes before mapping: if 2 and 3 both mapped to 7, neighbouring runs
    // of them would still be written as separate pairs.
    return kpal_encode_rows(&info, index_row, map.data(), write_to_sink, &rows) == KPAL_OK;
}

}  // namespace format
