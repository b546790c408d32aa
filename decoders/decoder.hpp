// SPDX-License-Identifier: GPL-3.0-or-later
// The interface every input format's decoder offers, and the sink it hands
// the decoded picture to.
//
// Three steps, each format's own:
//   sniff(first bytes)  no state, no allocation: whether the file starts like
//                       one of this format's (the loader's table asks each
//                       format in turn);
//   open(source)        a decoder object made for one file reads the header
//                       and says the picture's size, or why it refuses the file;
//   frame(i, sink, warnings)  decodes frame i of frame_count() from the same
//                       source: a still picture is one frame, an animation
//                       (asked for its frames) hands them out in order.
// Failures are results with a named reason; a picture read only as far as it
// goes is still a picture, with a warning that says what was missing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/bitmap.hpp"
#include "base/result.hpp"
#include "decoders/byte_source.hpp"

namespace decoders {

// How many bytes of the file's start sniff is given (fewer when the file is
// shorter): enough for the longest signature and the TGA header.
inline constexpr std::size_t k_sniff_bytes = 18;

// Whether the first bytes of a file start like a file of one format.
using Sniff = bool (*)(std::span<const std::uint8_t> first);

// The size and layout of the rows a decoder is about to hand over.
struct RowLayout {
    int width = 0;
    int height = 0;
    base::PixelFormat format = base::PixelFormat::bgr24;
    std::array<base::Rgb, 256> colour_table{};  // indexed8: the colours of the indices
    // The file's own colour table, if any. With indexed8 rows the indices
    // are its entries; with rows of colours, a table some pixels have no
    // entry in (transparent pixels whose key colour it lacks, pixels the
    // file does not give where it has no black).
    base::FileTable file_table;
    // Rows of colours from a colour table of more entries than a palette can
    // hold: how many the file has.
    int file_table_entries = 0;
};

// A stretch of one colour in a row: `length` pixels from column x on.
struct Run {
    int x = 0;
    int length = 0;
    base::Rgb colour = 0;
};

// Where a decoder puts its picture: either whole (a picture it had to hold
// anyway, such as an interlaced one or rows that lie in a copy of the file),
// or row by row as it decodes them. One sink takes one picture.
class PictureSink {
  public:
    virtual ~PictureSink() = default;

    // The whole picture at once.
    virtual base::Status put_picture(base::Bitmap picture) = 0;

    // Rows one at a time: begin_rows once, then for each row y (0 at the top,
    // any order, each at most once) row_buffer(y), fill its width × bytes a
    // pixel bytes, row_done(y). The buffer starts zero-filled; rows never
    // handed over stay black. finish_rows once after the last row.
    virtual base::Status begin_rows(const RowLayout& layout) = 0;
    virtual std::uint8_t* row_buffer(int y) = 0;
    virtual void row_done(int y) = 0;
    virtual base::Status finish_rows() = 0;

    // Instead of row_buffer and row_done, for rows of a bgr24 layout whose
    // data come as runs of one colour: row y as runs that together cover it.
    // The sink may take a run whole rather than pixel by pixel; by default
    // the runs are written into the row buffer.
    virtual void put_runs(int y, std::span<const Run> runs);
};

// What the caller asks of every decoder, the same for every file of a run.
struct DecodeOptions {
    // The colour that pixels the file marks fully transparent take, before
    // anything else sees them (alpha 0, a transparent palette index or colour
    // key, an icon's mask). Without it, transparency plays no part.
    std::optional<base::Rgb> transparent;
    // An animation hands out every frame as it is shown; without this, its
    // first frame is the picture, as for every other file.
    bool frames = false;
};

struct Size {
    int width = 0;
    int height = 0;
};

class Decoder {
  public:
    virtual ~Decoder() = default;

    // Set before open; decoders that know transparency consult options().
    void set_options(const DecodeOptions& options) { options_ = options; }
    const DecodeOptions& options() const { return options_; }

    // Reads the header from the source, at its start, and says the picture's
    // size, or why the file is refused: a reason without the format's name
    // ("IHDR: CRC error"). The source must stay until decode has run.
    virtual base::Result<Size> open(ByteSource& source) = 0;

    // After open: how many frames there are to hand out. A still picture has
    // one, and so has an animation unless options().frames asks for every
    // frame. A frame whose data end early is the last: once it is out, the
    // count is the frames handed out.
    virtual int frame_count() const { return 1; }

    // Whether, once open, the decoder holds all it reads of the file, so that
    // the file may be closed before the frames are decoded.
    virtual bool holds_the_file() const { return false; }

    // Decodes frame `index` into sink, the frames in order from 0, each into
    // a sink of its own. An animation starts over at frame 0 from what it
    // holds of the file, without reading the file again; a still picture is
    // handed out once. Faults it reads past go to warnings.
    virtual base::Status frame(int index, PictureSink& sink, base::Warnings& warnings);

    // The picture that open found, into sink: frame 0, the one frame of a
    // still picture, for callers that take one picture from any file.
    virtual base::Status decode(PictureSink& sink, base::Warnings& warnings) = 0;

  private:
    DecodeOptions options_;
    bool handed_out_ = false;
};

using MakeDecoder = std::unique_ptr<Decoder> (*)();

// A reader of pictures held inside a file of another format (an icon's PNG
// images), handed to the decoder that needs it by the loader's table.
struct EmbeddedReader {
    Sniff sniff = nullptr;
    // Decodes the whole picture; messages start with `what`.
    base::Result<base::Bitmap> (*decode)(std::span<const std::uint8_t> data,
                                         const std::string& what,
                                         std::optional<base::Rgb> transparent) = nullptr;
};

// A sink that keeps the picture as one Bitmap: rows handed over one at a time
// go straight into a zero-filled top-down bitmap.
class BitmapSink final : public PictureSink {
  public:
    base::Status put_picture(base::Bitmap picture) override;
    base::Status begin_rows(const RowLayout& layout) override;
    std::uint8_t* row_buffer(int y) override { return bitmap_.row(y); }
    void row_done(int) override {}
    base::Status finish_rows() override { return {}; }

    bool has_picture() const { return !bitmap_.empty(); }
    base::Bitmap take() { return std::move(bitmap_); }
    const base::Bitmap& picture() const { return bitmap_; }

  private:
    base::Bitmap bitmap_;
};

}  // namespace decoders
