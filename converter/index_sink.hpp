// SPDX-License-Identifier: GPL-3.0-or-later
// A picture sink that turns the rows a decoder hands over into palette indices
// as they arrive, so that no full-colour copy of the picture is ever held.
//
// Colours get provisional numbers in the order they are met, whatever order
// the rows come in. Once the last row is in, the index rows are read in pixel
// order (bottom row first, each row left to right) until every colour has
// been met, and the palette is ordered by first occurrence. The index bytes
// keep their provisional numbers; map() translates them as they are written.
//
// Memory: one byte a pixel of indices, one row of scratch space, 2 MiB for
// counting colours once a picture has more than 256. A whole picture handed
// over at once is indexed in place, in its own memory.
//
// A picture whose colours are to be changed afterwards (reduced or mapped onto
// another palette) is read only once: asked to, the sink keeps the colours of
// a picture of more than 256 instead of only counting them. At the 257th
// colour the rows indexed so far are turned back into colours, one RGB value
// a pixel, and the rest go there as they come; a picture of fewer colours
// stays indexed, and take_colours() turns its indices into colours.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/bitmap.hpp"
#include "base/memory_block.hpp"
#include "base/result.hpp"
#include "decoders/decoder.hpp"
#include "format-cpp/writer.hpp"

namespace converter {

class IndexSink final : public decoders::PictureSink {
  public:
    IndexSink();
    ~IndexSink() override;
    // Before the picture comes: keep the colours of a picture of more than
    // 256 (four bytes a pixel) rather than only count them, when it has at
    // most `most_pixels` pixels.
    void keep_colours_beyond_256(std::uint64_t most_pixels) { keep_limit_ = most_pixels; }
    IndexSink(const IndexSink&) = delete;
    IndexSink& operator=(const IndexSink&) = delete;

    base::Status put_picture(base::Bitmap picture) override;
    // Rows one at a time: row_done(y) comes before the next row_buffer.
    base::Status begin_rows(const decoders::RowLayout& layout) override;
    std::uint8_t* row_buffer(int y) override;
    void row_done(int y) override;
    base::Status finish_rows() override;
    // A run of one colour is one lookup and one fill of its indices.
    void put_runs(int y, std::span<const decoders::Run> runs) override;

    // After the picture is in (finish_rows, or put_picture):
    int width() const { return width_; }
    int height() const { return height_; }
    // More than 256 colours: the palette and the indices are not valid.
    bool too_many_colours() const { return counter_ != nullptr || colours_kept_; }
    // Distinct colours of the whole picture, also beyond 256 (where they were
    // kept rather than counted: 257, "more than 256").
    std::uint64_t colour_count() const;
    // The picture's colours, one RGB value a pixel (red in bits 0-7), top row
    // first, width × height of them: those kept, or made now from the
    // indices. The indices go; nothing but the size stays valid.
    base::Result<base::MemoryBlock> take_colours();
    // In order of first occurrence in pixel order.
    std::span<const base::Rgb> palette() const { return palette_; }
    // The index rows in pixel order, bottom row first, in provisional numbers...
    const format::IndexRows& rows() const;
    // ...and their translation into palette indices (one to one).
    const format::IndexMap& map() const { return map_; }
    // Puts every index row through `to` (from provisional numbers to indices
    // of another palette, which may join several): rows() then holds those
    // indices and map() leaves them as they are.
    void translate(const format::IndexMap& to);

  private:
    class Indexer;
    class ColourCounter;
    class StoreRows;

    void index_row(int y, const std::uint8_t* pixels, base::PixelFormat format,
                   const std::array<base::Rgb, 256>& table, std::uint8_t* out);
    // From the 257th colour on, when asked to: colours are kept. Row y
    // (-1: none) holds indices before column `stop` and its pixels from there.
    void start_keeping(int y, const std::uint8_t* pixels, base::PixelFormat format,
                       const std::array<base::Rgb, 256>& table, int stop,
                       const std::uint8_t* indices);
    std::uint32_t* colour_row(int y);
    // From the 257th colour on: every colour is only counted.
    void start_counting();
    void order_palette();
    void note_row(int y, const std::uint8_t* row);
    std::int64_t first_place(std::uint8_t c, int k, int from) const;

    int width_ = 0;
    int height_ = 0;
    base::Bitmap store_;  // the indices, row y of the picture in row y
    base::PixelFormat row_format_ = base::PixelFormat::bgr24;
    std::array<base::Rgb, 256> row_table_{};
    base::MemoryBlock scratch_;          // one row of a direct-colour format
    std::vector<std::uint8_t> done_;     // 1 for each row handed over
    std::array<int, 256> lowest_row_{};  // of each number: the largest y it is in, or -1
    std::unique_ptr<Indexer> indexer_;
    std::unique_ptr<ColourCounter> counter_;  // once the 257th colour is met
    std::vector<base::Rgb> palette_;
    format::IndexMap map_{};
    std::unique_ptr<StoreRows> rows_;
    std::uint64_t keep_limit_ = 0;  // pixels; 0: colours are only counted
    bool keeps_colours() const;
    bool colours_kept_ = false;
    base::MemoryBlock colours_;  // once kept: width × height RGB values
    std::optional<base::Error> error_;
};
}  // namespace converter
