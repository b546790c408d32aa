// SPDX-License-Identifier: GPL-3.0-or-later
#include "thumbnailer/draw.hpp"

#include <array>
#include <cstdint>
#include <new>

#include "format/kpal.h"

namespace thumbnailer {

namespace {

// libkpal's row decoder, fed from the file block by block.
class RowReader {
  public:
    explicit RowReader(platform::InputFile& file) : file_(file) { kpal_stream_init(&stream_); }

    // The decoder's next word: KPAL_HEADER, KPAL_ROW (into row, `room`
    // bytes), KPAL_OK, KPAL_NOT_ENOUGH_DATA or an error of the decoder's;
    // KPAL_READ_ERROR when the file cannot be read.
    kpal_status next(std::uint8_t* row, std::size_t room);
    const kpal_stream& stream() const { return stream_; }

  private:
    platform::InputFile& file_;
    kpal_stream stream_;
    std::array<std::uint8_t, 16 * 1024> block_;
    std::size_t have_ = 0;
    std::size_t at_ = 0;
    bool ended_ = false;
};

kpal_status RowReader::next(std::uint8_t* row, std::size_t room) {
    for (;;) {
        if (at_ == have_ && !ended_) {
            have_ = file_.read(block_.data(), block_.size());
            at_ = 0;
            if (file_.failed()) return KPAL_READ_ERROR;
            ended_ = have_ == 0;
            continue;
        }
        std::size_t used = 0;
        const kpal_status status = at_ < have_ ? kpal_stream_feed(&stream_, block_.data() + at_,
                                                                  have_ - at_, &used, row, room)
                                               : kpal_stream_end(&stream_, row, room);
        at_ += used;
        if (status != KPAL_NEED_DATA) return status;
        if (ended_) return KPAL_BAD_ARGUMENT;  // the decoder wants what is not there
    }
}

// After the header: every row into the canvas, then how the data ended.
Drawn draw_rows(RowReader& reader, Canvas& canvas, std::uint8_t* row, kpal_status& status) {
    const kpal_stream& stream = reader.stream();
    const int width = stream.info.width;
    for (;;) {
        status = reader.next(row, static_cast<std::size_t>(width));
        if (status != KPAL_ROW) break;
        canvas.take_row(stream.y, row, width);
    }
    switch (status) {
        case KPAL_OK:
            return Drawn::whole;
        case KPAL_NOT_ENOUGH_DATA:
            // The row being decoded keeps the pixels it has.
            if (stream.x > 0 && stream.y >= 0) canvas.take_row(stream.y, row, stream.x);
            return Drawn::cut_short;
        case KPAL_READ_ERROR:
            return Drawn::read_error;
        default:
            return Drawn::decoder_error;
    }
}

}  // namespace

Drawing draw_kpal(platform::InputFile& file, int box) {
    Drawing d;
    RowReader reader(file);
    d.decoder_status = reader.next(nullptr, 0);
    if (d.decoder_status != KPAL_HEADER) {
        d.status = d.decoder_status == KPAL_READ_ERROR ? Drawn::read_error : Drawn::not_kpal;
        return d;
    }
    const kpal_info& info = reader.stream().info;
    d.declared = {info.width, info.height};
    if (!kpal_size_usable(info.width, info.height)) {
        d.status = Drawn::bad_size;
        return d;
    }
    d.canvas.reset(new (std::nothrow)
                       Canvas(fit_size(info.width, info.height, box), d.declared, info.palette));
    const std::unique_ptr<std::uint8_t[]> row(
        new (std::nothrow) std::uint8_t[static_cast<std::size_t>(info.width)]);
    if (!d.canvas || !d.canvas->made() || !row) {
        d.canvas.reset();
        d.status = Drawn::no_memory;
        return d;
    }
    d.status = draw_rows(reader, *d.canvas, row.get(), d.decoder_status);
    if (d.status != Drawn::whole && d.status != Drawn::cut_short) d.canvas.reset();
    return d;
}

}  // namespace thumbnailer
