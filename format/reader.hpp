// SPDX-License-Identifier: GPL-3.0-or-later
// Reading KPAL files the way the viewer does.
//
// The rules, front to back: the 16 header bytes in one read (missing bytes
// read as 0); the magic test before anything else is looked at; the palette
// from byte 16 on, whatever data_offset says (a colour_count of 0 means the
// entries that fit below data_offset, so 256-colour files keep their colours);
// then the pixel data from data_offset in pixel order. Run-length pairs share
// one remaining-pixel counter across rows. A pair with count 0 paints every
// remaining pixel with its index; a pair cut after its count byte gets index 0;
// the end of the data is tested only when a new pair is due. Raw data shorter
// than the picture ends the same way as run-length data that stop early.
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
#include "format/kpal.hpp"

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
    not_kpal,         // the magic is not "LAPK"; nothing after it was read
    bad_size,         // width or height is 0 or negative: no picture can be made
    out_of_memory,    // the picture's indices could not be allocated
};

// A Source offers: std::size_t read(void*, std::size_t) (fewer bytes only at the
// end), std::uint8_t read_byte() (0 at the end), bool at_end() (consumes
// nothing) and bool seek(std::int64_t) (absolute; beyond the end every later
// read finds the end).
//
// read_kpal_palette reads the header and the palette only: ok, or not_kpal.
template <class Source>
ReadStatus read_kpal_palette(Source& source, Picture& picture) {
    std::array<std::uint8_t, k_header_size> head{};
    source.read(head.data(), head.size());
    picture.header = decode_header(head);
    const Header& h = picture.header;
    if (!has_magic(h)) return ReadStatus::not_kpal;

    picture.palette.fill(0);
    picture.palette_size = palette_entries(h);
    for (int i = 0; i < picture.palette_size; ++i) {
        const std::uint8_t red = source.read_byte();
        const std::uint8_t green = source.read_byte();
        const std::uint8_t blue = source.read_byte();
        picture.palette[i] = palette_colour(red, green, blue);
    }
    return ReadStatus::ok;
}

template <class Source>
ReadStatus read_kpal(Source& source, Picture& picture) {
    if (read_kpal_palette(source, picture) == ReadStatus::not_kpal) return ReadStatus::not_kpal;
    const Header& h = picture.header;
    if (h.width <= 0 || h.height <= 0) return ReadStatus::bad_size;
    picture.width = h.width;
    picture.height = h.height;
    const std::uint64_t total = picture.pixel_count();
    picture.indices.reset(new (std::nothrow) std::uint8_t[total]);
    if (!picture.indices) return ReadStatus::out_of_memory;
    picture.decoded = 0;

    source.seek(h.data_offset);
    std::uint8_t* out = picture.indices.get();

    if (h.encoding != k_run_length) {
        picture.decoded = source.read(out, total);
        return picture.decoded == total ? ReadStatus::ok : ReadStatus::not_enough_data;
    }

    // The pairs are taken from blocks of the source rather than a call per
    // byte; the end of the data is still noticed only when a new pair is due.
    std::array<std::uint8_t, 4096> block;
    std::size_t have = 0;
    std::size_t at = 0;
    std::uint64_t done = 0;
    while (done < total) {
        if (at == have) {
            have = source.read(block.data(), block.size());
            at = 0;
            if (have == 0) {
                picture.decoded = done;
                return ReadStatus::not_enough_data;
            }
        }
        const std::uint8_t count = block[at++];
        if (at == have) {
            have = source.read(block.data(), block.size());
            at = 0;
        }
        // A pair cut after its count byte gets index 0.
        const std::uint8_t index = at < have ? block[at++] : 0;
        // A count of 0 never runs out: it paints the rest of the picture.
        const std::uint64_t left = total - done;
        const std::uint64_t n = (count == 0 || count > left) ? left : count;
        std::uint8_t* run = out + done;
        if (n <= 16 && left >= 16) {
            // Short runs are the common case in busy pictures: two fixed-size
            // stores instead of a call; the bytes past the run are painted
            // again by the pairs that follow.
            const std::uint64_t pattern = 0x0101010101010101ull * index;
            std::memcpy(run, &pattern, 8);
            std::memcpy(run + 8, &pattern, 8);
        } else {
            std::memset(run, index, n);
        }
        done += n;
    }
    picture.decoded = total;
    return ReadStatus::ok;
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
    std::uint8_t read_byte() { return pos_ < data_.size() ? data_[pos_++] : 0; }
    bool at_end() const { return pos_ >= data_.size(); }
    bool failed() const { return false; }
    bool seek(std::int64_t position) {
        if (position < 0) return false;
        pos_ = static_cast<std::size_t>(position);
        return true;
    }

  private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

}  // namespace format
