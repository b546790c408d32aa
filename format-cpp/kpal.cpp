// SPDX-License-Identifier: GPL-3.0-or-later
#include "format-cpp/kpal.hpp"

#include <cstring>
#include <new>

#include "format-cpp/reader.hpp"

namespace format {

// Converts between libkpal's C structs and the C++ Header and Picture, and runs the pull reader
// for the templates in reader.hpp. A read goes through read_stream, which takes the header and
// palette first, then tests the size, allocates the indices and decodes into them. Because the
// picture is filled in that order, its header and palette are already usable when a later step
// fails.
std::array<std::uint8_t, k_header_size> encode_header(const Header& header) {
    kpal_header h{};
    std::memcpy(h.magic, header.magic.data(), 4);
    h.width = header.width;
    h.height = header.height;
    h.encoding = header.encoding;
    h.data_offset = header.data_offset;
    h.data_size = header.data_size;
    h.colour_count = header.colour_count;
    std::array<std::uint8_t, k_header_size> bytes{};
    kpal_store_header(&h, bytes.data());
    return bytes;
}

// The narrowing casts lose nothing for a parsed header, whose fields came from 16-bit and 8-bit
// values; a negative width stays negative.
Header header_of(const kpal_header& h) {
    Header header;
    std::memcpy(header.magic.data(), h.magic, 4);
    header.width = static_cast<std::int16_t>(h.width);
    header.height = static_cast<std::int16_t>(h.height);
    header.encoding = static_cast<std::uint8_t>(h.encoding);
    header.data_offset = static_cast<std::uint16_t>(h.data_offset);
    header.data_size = h.data_size;
    header.colour_count = static_cast<std::uint8_t>(h.colour_count);
    return header;
}

Header decode_header(std::span<const std::uint8_t, k_header_size> bytes) {
    kpal_header h{};
    kpal_parse_header(bytes.data(), &h);
    return header_of(h);
}

namespace detail {

void take_header(const kpal_info& info, Picture& picture) {
    picture.header = header_of(info.header);
    picture.palette_size = info.colour_count;
    // Copies all the entries, not just palette_size of them: the reader leaves the rest 0, 0, 0,
    // so an index beyond the palette shows black.
    for (int i = 0; i < k_max_colours; ++i) {
        picture.palette[i] =
            palette_colour(info.palette[i][0], info.palette[i][1], info.palette[i][2]);
    }
}

bool make_indices(const kpal_info& info, Picture& picture) {
    picture.width = info.width;
    picture.height = info.height;
    // pixel_count() uses the width and height set just above. The bytes start uninitialised, so
    // only `decoded` tells which of them hold pixels.
    picture.indices.reset(new (std::nothrow) std::uint8_t[picture.pixel_count()]);
    return picture.indices != nullptr;
}

ReadStatus read_stream(kpal_reader& reader, Picture& picture, bool palette_only) {
    const kpal_status head = kpal_reader_header(&reader, nullptr);
    // A bad size goes on, since the palette has been read by then: a 0 x 5 file still gives ok
    // when palette_only is set.
    if (head != KPAL_OK && head != KPAL_BAD_SIZE) return status_of(head);
    take_header(reader.stream.info, picture);
    if (palette_only) return ReadStatus::ok;
    // No picture of a size outside 1..32767 is allocated.
    if (!kpal_size_usable(reader.stream.info.width, reader.stream.info.height))
        return ReadStatus::bad_size;
    if (!make_indices(reader.stream.info, picture)) return ReadStatus::out_of_memory;
    // Index rows lie in file order: row y of the picture is row height - 1 - y.
    const kpal_status status = kpal_reader_picture(&reader, picture.indices.get(),
                                                   picture.pixel_count(), KPAL_BOTTOM_ROW_FIRST);
    // Set whatever the status, so that a short or failed read still tells how many pixels are in
    // place.
    picture.decoded = reader.stream.info.decoded;
    return status_of(status);
}

ReadStatus status_of(kpal_status status) {
    switch (status) {
        case KPAL_OK:
            return ReadStatus::ok;
        case KPAL_NOT_ENOUGH_DATA:
        case KPAL_READ_ERROR:  // the source's failed() says which
            return ReadStatus::not_enough_data;
        case KPAL_NOT_KPAL:
            return ReadStatus::not_kpal;
        case KPAL_BAD_SIZE:
            return ReadStatus::bad_size;
        default:
            return ReadStatus::out_of_memory;
    }
}

}  // namespace detail
}  // namespace format
