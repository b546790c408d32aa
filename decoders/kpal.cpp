// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoders/kpal.hpp"

#include <algorithm>
#include <array>
#include <cstring>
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
std::string data_end(int rows, int height) {
    return "pixel data end after row " + std::to_string(rows) + " of " + std::to_string(height) +
           "; the rest is black";
}
}  // namespace text

class KpalDecoder final : public Decoder {
  public:
    base::Result<Size> open(ByteSource& source) override {
        source_ = &source;
        kpal_stream_init(&stream_);
        const kpal_status status = next(nullptr);
        if (source.failed()) return make_error(ErrorKind::io, text::k_read_error);
        if (status != KPAL_HEADER)
            return make_error(ErrorKind::malformed, kpal_status_text(status));
        const int width = stream_.info.width;
        const int height = stream_.info.height;
        if (!base::size_fits(width, height))
            return make_error(ErrorKind::malformed, base::size_outside_limits(width, height));
        return Size{width, height};
    }

    base::Status decode(PictureSink& sink, base::Warnings& warnings) override {
        const kpal_info& info = stream_.info;
        row_.assign(static_cast<std::size_t>(info.width), 0);
        RowLayout l = layout();
        if (!indexed_) {
            // No black to spare: indices only when the data give every pixel.
            auto whole = every_pixel_given();
            if (!whole) return whole.error();
            indexed_ = whole.value();
            if (indexed_) l.format = base::PixelFormat::indexed8;
        }
        if (base::Status s = sink.begin_rows(l); !s) return s;
        kpal_status status;
        while ((status = next(row_.data())) == KPAL_ROW) hand_over(sink, stream_.y, info.width);
        if (source_->failed()) return make_error(ErrorKind::io, text::k_read_error);
        if (status == KPAL_NOT_ENOUGH_DATA) {
            // The decoded part of the row the data end in; the rest is black.
            if (stream_.x > 0) hand_over(sink, stream_.y, stream_.x);
            warnings.add(text::data_end(info.height - 1 - stream_.y, info.height));
        } else if (status != KPAL_OK) {
            return make_error(ErrorKind::malformed, kpal_status_text(status));
        }
        return sink.finish_rows();
    }

  private:
    // The decoder's next step, fed from the source in blocks.
    kpal_status next(unsigned char* row) {
        const std::size_t room = row ? row_.size() : 0;
        for (;;) {
            if (at_ == have_ && !ended_) {
                have_ = source_->read(block_.data(), block_.size());
                at_ = 0;
                ended_ = have_ == 0;
            }
            std::size_t used = 0;
            const kpal_status status = at_ < have_ ? kpal_stream_feed(&stream_, block_.data() + at_,
                                                                      have_ - at_, &used, row, room)
                                                   : kpal_stream_end(&stream_, row, room);
            at_ += used;
            if (status != KPAL_NEED_DATA) return status;
        }
    }

    // Whether the pixel data give every pixel, found by reading them once;
    // the stream then starts again from the header.
    base::Result<bool> every_pixel_given() {
        kpal_status status;
        while ((status = next(row_.data())) == KPAL_ROW) {
        }
        if (source_->failed()) return make_error(ErrorKind::io, text::k_read_error);
        kpal_stream_init(&stream_);
        have_ = at_ = 0;
        ended_ = false;
        if (!source_->seek(0) || next(nullptr) != KPAL_HEADER || source_->failed())
            return make_error(ErrorKind::io, text::k_read_error);
        return status == KPAL_OK;
    }

    // Indices as they are, with the palette as the colour table, when an
    // entry is black to show what the data do not reach (any entry beyond a
    // palette of fewer than 256 is); colours otherwise. Either way the
    // palette is the file's table.
    RowLayout layout() {
        const kpal_info& info = stream_.info;
        RowLayout l;
        l.width = info.width;
        l.height = info.height;
        for (int i = 0; i < KPAL_MAX_COLOURS; ++i)
            l.colour_table[i] =
                base::rgb(info.palette[i][0], info.palette[i][1], info.palette[i][2]);
        const auto black = std::find(l.colour_table.begin(), l.colour_table.end(), base::Rgb{0});
        indexed_ = black != l.colour_table.end();
        black_ = indexed_ ? static_cast<std::uint8_t>(black - l.colour_table.begin()) : 0;
        l.format = indexed_ ? base::PixelFormat::indexed8 : base::PixelFormat::bgr24;
        l.file_table = {static_cast<int>(info.colour_count), l.colour_table};
        table_ = l.colour_table;
        return l;
    }

    // Row y of the picture, its first `pixels` decoded, the rest black.
    void hand_over(PictureSink& sink, int y, int pixels) {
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
    kpal_stream stream_{};
    std::array<std::uint8_t, 16 * 1024> block_{};
    std::size_t have_ = 0;
    std::size_t at_ = 0;
    bool ended_ = false;
    std::vector<std::uint8_t> row_;
    std::array<base::Rgb, 256> table_{};
    bool indexed_ = true;
    std::uint8_t black_ = 0;
};

}  // namespace

bool sniff(std::span<const std::uint8_t> first) {
    return first.size() >= 4 && std::memcmp(first.data(), "LAPK", 4) == 0;
}

std::unique_ptr<Decoder> make_decoder() { return std::make_unique<KpalDecoder>(); }

}  // namespace decoders::kpal
