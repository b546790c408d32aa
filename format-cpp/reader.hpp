// SPDX-License-Identifier: GPL-3.0-or-later
// Reading KPAL files the way the viewer does, through libkpal's pull reader
// (kpal.h states the reading rules): the file is read front to back in
// blocks, the size is checked before anything is allocated, and each row
// goes straight into the picture.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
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
// bytes only at the end of the data or after a read error; one that also
// offers bool failed() has its failures told from the end of the data.

namespace detail {
void take_header(const kpal_info& info, Picture& picture);
// Allocates the indices of a picture of a usable size; false when that fails.
bool make_indices(const kpal_info& info, Picture& picture);
ReadStatus status_of(kpal_status status);

// The Source as libkpal's read function.
template <class Source>
std::ptrdiff_t read_source(void* user, void* buffer, std::size_t size) {
    Source& source = *static_cast<Source*>(user);
    const std::size_t got = source.read(buffer, size);
    if constexpr (requires { source.failed(); }) {
        if (source.failed()) return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

// Reads the header (palette_only) or the whole picture through the reader.
ReadStatus read_stream(kpal_reader& reader, Picture& picture, bool palette_only);

template <class Source>
ReadStatus read_source_stream(Source& source, Picture& picture, bool palette_only) {
    kpal_reader reader;
    kpal_reader_init(&reader, read_source<Source>, &source);
    return read_stream(reader, picture, palette_only);
}
}  // namespace detail

// Reads the header and the palette only: ok, or not_kpal.
template <class Source>
ReadStatus read_kpal_palette(Source& source, Picture& picture) {
    return detail::read_source_stream(source, picture, true);
}

template <class Source>
ReadStatus read_kpal(Source& source, Picture& picture) {
    return detail::read_source_stream(source, picture, false);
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
