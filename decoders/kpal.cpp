// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoders/kpal.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/limits.hpp"
#include "format/kpal.h"

namespace decoders::kpal {
namespace {

using base::ErrorKind;
using base::make_error;

// Every message of the KPAL decoder; the loader adds the format's name.
namespace text {
const char* const k_read_error = "read error";
const char* const k_no_memory = "not enough memory to read the file";
std::string data_end(int rows, int height) {
    return "pixel data end after row " + std::to_string(rows) + " of " + std::to_string(height) +
           "; the rest is black";
}
}  // namespace text

class KpalDecoder final : public Decoder {
  public:
    base::Result<Size> open(ByteSource& source) override {
        source_ = &source;
        kpal_reader_init(&reader_, read_bytes, this);
        keep_ = true;  // until the header says whether the data are decoded twice
        const kpal_status status = kpal_reader_header(&reader_, nullptr);
        if (status == KPAL_READ_ERROR) return read_failure();
        if (status != KPAL_OK && status != KPAL_BAD_SIZE)
            return make_error(ErrorKind::malformed, kpal_status_text(status));
        const int width = reader_.stream.info.width;
        const int height = reader_.stream.info.height;
        if (!kpal_size_usable(width, height))
            return make_error(ErrorKind::malformed, base::size_outside_limits(width, height));
        // Without black, indices serve only when the data give every pixel:
        // raw data do when the file is long enough, run-length data are
        // decoded to find out, and then again from the bytes kept.
        const kpal_info& info = reader_.stream.info;
        twice_ = black_entry(info) < 0 && info.header.encoding == KPAL_ENCODING_RUN_LENGTH;
        keep_ = twice_;
        if (!twice_)
            kept_ = {};
        else if (!make_room(width, height))
            return read_failure();
        return Size{width, height};
    }

    base::Status decode(PictureSink& sink, base::Warnings& warnings) override {
        const kpal_info& info = reader_.stream.info;
        row_.assign(static_cast<std::size_t>(info.width), 0);
        RowLayout l = layout();
        if (!indexed_) {
            // No black to spare: indices only when the data give every pixel.
            auto whole = twice_ ? every_pixel_given() : raw_pixels_given();
            if (!whole) return whole.error();
            indexed_ = whole.value();
            if (indexed_) l.format = base::PixelFormat::indexed8;
        }
        if (base::Status s = sink.begin_rows(l); !s) return s;
        kpal_status status;
        while ((status = next_row()) == KPAL_ROW) hand_over(sink, info.width);
        if (status == KPAL_READ_ERROR) return read_failure();
        if (status == KPAL_NOT_ENOUGH_DATA) {
            // The decoded part of the row the data end in; the rest is black.
            if (reader_.stream.x > 0) hand_over(sink, reader_.stream.x);
            warnings.add(text::data_end(info.height - 1 - reader_.stream.y, info.height));
        } else if (status != KPAL_OK) {
            return make_error(ErrorKind::malformed, kpal_status_text(status));
        }
        return sink.finish_rows();
    }

  private:
    // The first entry that is black, to show what the data do not reach (any
    // entry beyond a palette of fewer than 256 is), or -1.
    static int black_entry(const kpal_info& info) {
        for (int i = 0; i < KPAL_MAX_COLOURS; ++i) {
            const unsigned char* entry = info.palette[i];
            if (entry[0] == 0 && entry[1] == 0 && entry[2] == 0) return i;
        }
        return -1;
    }

    kpal_status next_row() { return kpal_reader_row(&reader_, row_.data(), row_.size()); }

    // libkpal's read function: the source, its bytes kept while keep_ says
    // so; or, once they are all kept, the copy.
    static std::ptrdiff_t read_bytes(void* user, void* buffer, std::size_t size) {
        auto& d = *static_cast<KpalDecoder*>(user);
        if (d.from_copy_) {
            const std::size_t take = std::min(size, d.kept_.size() - d.replayed_);
            if (take > 0) std::memcpy(buffer, d.kept_.data() + d.replayed_, take);
            d.replayed_ += take;
            return static_cast<std::ptrdiff_t>(take);
        }
        const std::size_t got = d.source_->read(buffer, size);
        if (d.source_->failed() || (d.keep_ && !d.keep(buffer, got))) return -1;
        return static_cast<std::ptrdiff_t>(got);
    }

    // Room for the bytes to keep: the file, up to as many as the decoder can
    // take (data from offset 65535 on, two bytes a pixel, a block beyond).
    bool make_room(int width, int height) {
        const std::uint64_t most =
            65535u + KPAL_READ_BLOCK_SIZE +
            2u * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
        try {
            kept_.reserve(static_cast<std::size_t>(std::min(source_->size(), most)));
            return true;
        } catch (const std::exception&) {  // bad_alloc, or length_error beyond the vector's reach
            out_of_memory_ = true;
            return false;
        }
    }

    bool keep(const void* bytes, std::size_t size) {
        try {
            const auto* p = static_cast<const std::uint8_t*>(bytes);
            kept_.insert(kept_.end(), p, p + size);
            return true;
        } catch (const std::bad_alloc&) {
            out_of_memory_ = true;
            return false;
        }
    }

    base::Error read_failure() const {
        if (out_of_memory_) return make_error(ErrorKind::out_of_memory, text::k_no_memory);
        return make_error(ErrorKind::io, text::k_read_error);
    }

    // Whether raw data give every pixel: they are the bytes from data_offset
    // to the end of the file, whether that lies in the palette or after it.
    base::Result<bool> raw_pixels_given() const {
        const kpal_info& info = reader_.stream.info;
        const std::uint64_t size = source_->size(), offset = info.header.data_offset;
        const std::uint64_t pixels = static_cast<std::uint64_t>(info.width) * info.height;
        return size >= offset && size - offset >= pixels;
    }

    // Whether run-length data give every pixel, found by decoding them once as
    // they are read; the picture is then decoded again from the bytes kept,
    // so that the file is read once.
    base::Result<bool> every_pixel_given() {
        kpal_status status;
        while ((status = next_row()) == KPAL_ROW) {
        }
        if (status == KPAL_READ_ERROR) return read_failure();
        keep_ = false;
        from_copy_ = true;
        kpal_reader_init(&reader_, read_bytes, this);
        if (kpal_reader_header(&reader_, nullptr) != KPAL_OK) return read_failure();
        return status == KPAL_OK;
    }

    // Indices as they are, with the palette as the colour table, when an
    // entry is black to show what the data do not reach (any entry beyond a
    // palette of fewer than 256 is); colours otherwise. Either way the
    // palette is the file's table.
    RowLayout layout() {
        const kpal_info& info = reader_.stream.info;
        RowLayout l;
        l.width = info.width;
        l.height = info.height;
        for (int i = 0; i < KPAL_MAX_COLOURS; ++i)
            l.colour_table[i] =
                base::rgb(info.palette[i][0], info.palette[i][1], info.palette[i][2]);
        const int black = black_entry(info);
        indexed_ = black >= 0;
        black_ = indexed_ ? static_cast<std::uint8_t>(black) : 0;
        l.format = indexed_ ? base::PixelFormat::indexed8 : base::PixelFormat::bgr24;
        l.file_table = {static_cast<int>(info.colour_count), l.colour_table};
        table_ = l.colour_table;
        return l;
    }

    // The row the reader handed out, its first `pixels` decoded, the rest black.
    void hand_over(PictureSink& sink, int pixels) {
        const int y = reader_.stream.y;
        std::uint8_t* out = sink.row_buffer(y);
        const auto width = row_.size();
        if (indexed_) {
            std::memcpy(out, row_.data(), static_cast<std::size_t>(pixels));
            std::memset(out + pixels, black_, width - static_cast<std::size_t>(pixels));
        } else {
            for (int x = 0; x < pixels; ++x) base::put_rgb(out + 3 * x, table_[row_[x]]);
            std::memset(out + 3 * pixels, 0, 3 * (width - static_cast<std::size_t>(pixels)));
        }
        sink.row_done(y);
    }

    ByteSource* source_ = nullptr;
    kpal_reader reader_{};
    // The bytes read, kept while run-length data without black are decoded
    // the first time: the second time they come from here.
    std::vector<std::uint8_t> kept_;
    std::size_t replayed_ = 0;
    bool twice_ = false;  // the data are decoded twice
    bool keep_ = false;
    bool from_copy_ = false;
    bool out_of_memory_ = false;
    std::vector<std::uint8_t> row_;
    std::array<base::Rgb, 256> table_{};
    bool indexed_ = true;
    std::uint8_t black_ = 0;
};

}  // namespace

bool sniff(std::span<const std::uint8_t> first) {
    return kpal_has_magic(first.data(), first.size()) != 0;
}

std::unique_ptr<Decoder> make_decoder() { return std::make_unique<KpalDecoder>(); }

}  // namespace decoders::kpal
