// SPDX-License-Identifier: GPL-3.0-or-later
// Reading KPAL files the way the viewer does, through libkpal's streaming
// decoder (kpal.h states the reading rules): the file is read front to back
// in blocks, and each row goes straight into the picture.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "base/indexed_picture.hpp"
#include "format-cpp/kpal.hpp"

namespace format {

// A decoded picture: indices in pixel order (bottom row first) and the
// palette. Pixels at or beyond `decoded` in pixel order were never painted and
// show black; so do indices that the file's palette does not define.
struct Picture {
    Header header;
    int width = 0;
    int height = 0;
    std::array<Rgb, 256> palette{};
    int palette_size = 0;
    std::unique_ptr<std::uint8_t[]> indices;
    std::uint64_t decoded = 0;

    std::uint64_t pixel_count() const {
        return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    }
    // The picture as the window and the thumbnailer see it: pixel order is
    // bottom row first, so row y (0 at the top) is index row height - 1 - y,
    // and the data fill the rows from the bottom up to `decoded` pixels.
    base::IndexedPicture view() const {
        base::IndexedPicture v;
        v.width = width;
        v.height = height;
        v.palette = palette;
        if (!indices || width <= 0 || height <= 0) return v;
        const auto w = static_cast<std::uint64_t>(width);
        v.top_row = indices.get() + static_cast<std::uint64_t>(height - 1) * w;
        v.stride = -static_cast<std::ptrdiff_t>(width);
        const std::uint64_t whole = decoded / w;
        const auto part = static_cast<int>(decoded % w);
        v.data_rows = static_cast<int>(whole) + (part > 0 ? 1 : 0);
        v.last_row_width = part > 0 ? part : (whole > 0 ? width : 0);
        return v;
    }
};

enum class ReadStatus {
    ok,               // the whole picture was decoded
    not_enough_data,  // the pixel data ended early; the pixels before the end are decoded
    not_kpal,         // the magic is not "LAPK"; nothing after it is looked at
    bad_size,         // width or height is 0 or negative: no picture can be made
    out_of_memory,    // the picture's indices could not be allocated
};

// A Source offers std::size_t read(void*, std::size_t), which gives fewer
// bytes only at the end of the data or after a read error.

namespace detail {
void take_header(const kpal_info& info, Picture& picture);
// Allocates the indices of a picture of a valid size; false when that fails.
bool make_indices(const kpal_info& info, Picture& picture);
std::uint8_t* due_row(const kpal_stream& stream, const Picture& picture);
ReadStatus status_of(kpal_status status);

// Feeds the source to the decoder block by block until it has the header
// (palette_only) or the whole picture.
template <class Source>
ReadStatus read_stream(Source& source, Picture& picture, bool palette_only) {
    kpal_stream stream;
    kpal_stream_init(&stream);
    std::array<std::uint8_t, 16 * 1024> block;
    std::size_t have = 0;
    std::size_t at = 0;
    bool ended = false;
    for (;;) {
        if (at == have && !ended) {
            have = source.read(block.data(), block.size());
            at = 0;
            ended = have == 0;
            continue;
        }
        std::uint8_t* row = due_row(stream, picture);
        const std::size_t room = row ? static_cast<std::size_t>(picture.width) : 0;
        std::size_t used = 0;
        const kpal_status status =
            at < have ? kpal_stream_feed(&stream, block.data() + at, have - at, &used, row, room)
                      : kpal_stream_end(&stream, row, room);
        at += used;
        if (status == KPAL_HEADER) {
            take_header(stream.info, picture);
            if (palette_only) return ReadStatus::ok;
            if (!make_indices(stream.info, picture)) return ReadStatus::out_of_memory;
        } else if (status != KPAL_NEED_DATA && status != KPAL_ROW) {
            picture.decoded = stream.info.decoded;
            return status_of(status);
        }
    }
}
}  // namespace detail

// Reads the header and the palette only: ok, or not_kpal.
template <class Source>
ReadStatus read_kpal_palette(Source& source, Picture& picture) {
    return detail::read_stream(source, picture, true);
}

template <class Source>
ReadStatus read_kpal(Source& source, Picture& picture) {
    return detail::read_stream(source, picture, false);
}

// What reading a KPAL file came to, for the programs that show one.
struct Reading {
    ReadStatus status = ReadStatus::ok;
    bool read_error = false;  // the source failed; nothing it gave is to be trusted
    // The one-line reason when nothing can be shown (read error, bad size, out
    // of memory); empty for ok, not_enough_data and not_kpal, which each
    // program answers in its own way.
    std::string problem;
};

inline std::string picture_size_text(const Header& h) {
    return std::to_string(h.width) + " x " + std::to_string(h.height);
}

// Reads the file through read_kpal and says what came of it. The Source must
// also offer bool failed() (true after a read error).
template <class Source>
Reading read_kpal_file(Source& source, Picture& picture) {
    Reading r;
    r.status = read_kpal(source, picture);
    if (source.failed()) {
        r.read_error = true;
        r.problem = "read error";
        return r;
    }
    switch (r.status) {
        case ReadStatus::bad_size:
            r.problem =
                "no picture can be made of " + picture_size_text(picture.header) + " pixels";
            break;
        case ReadStatus::out_of_memory:
            r.problem = "not enough memory for a picture of " + picture_size_text(picture.header) +
                        " pixels";
            break;
        case ReadStatus::ok:
        case ReadStatus::not_enough_data:
        case ReadStatus::not_kpal:
            break;
    }
    return r;
}

// A Source over bytes in memory, for tests and tools.
class MemorySource {
  public:
    explicit MemorySource(std::span<const std::uint8_t> data) : data_(data) {}
    std::size_t read(void* dst, std::size_t n) {
        const std::size_t take = pos_ < data_.size() ? std::min(n, data_.size() - pos_) : 0;
        if (take) std::memcpy(dst, data_.data() + pos_, take);
        pos_ += take;
        return take;
    }
    bool failed() const { return false; }

  private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

}  // namespace format
