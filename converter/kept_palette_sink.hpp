// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bitmap.hpp"
#include "base/result.hpp"
#include "converter/index_sink.hpp"
#include "decoders/decoder.hpp"
#include "format-cpp/writer.hpp"

namespace converter {

// A picture sink for pictures that keep their file's colour table: the
// palette is that table, entry for entry, and each pixel keeps its index.
// A picture without a table of its own goes to the index sink it is given
// instead. The key colour (--transparent), when given, must be in the
// table: pixels of the entries that the decoder made transparent take its
// first entry of that colour.
class KeptPaletteSink final : public decoders::PictureSink {
  public:
    KeptPaletteSink(IndexSink& others, std::optional<base::Rgb> key);
    ~KeptPaletteSink() override;
    KeptPaletteSink(const KeptPaletteSink&) = delete;
    KeptPaletteSink& operator=(const KeptPaletteSink&) = delete;

    base::Status put_picture(base::Bitmap picture) override;
    base::Status begin_rows(const decoders::RowLayout& layout) override;
    std::uint8_t* row_buffer(int y) override;
    void row_done(int y) override;
    base::Status finish_rows() override;
    void put_runs(int y, std::span<const decoders::Run> runs) override;

    // Whether the picture had a table of its own; else the index sink has it.
    bool kept() const { return kept_; }
    // When not kept, the warning that says why.
    const std::string& why_not_kept() const { return why_; }
    int width() const { return store_.width(); }
    int height() const { return store_.height(); }
    // After the picture is in, when kept: the file's table...
    std::span<const base::Rgb> palette() const {
        return {table_.colours.data(), static_cast<std::size_t>(table_.entries)};
    }
    // ...the index rows, bottom row first, and what each index is written as
    // (itself, or for transparent entries the key colour's entry).
    const format::IndexRows& rows() const;
    const format::IndexMap& map() const { return map_; }

  private:
    class StoreRows;
    base::Status take_table(const std::array<base::Rgb, 256>& colours,
                            const base::FileTable& table);
    base::Status check_indices() const;
    base::Status take_colours(const base::FileTable& table, int entries);

    IndexSink& others_;
    std::optional<base::Rgb> key_;
    bool kept_ = false;
    std::string why_;
    base::Bitmap store_;  // the file's indices, row y of the picture in row y
    base::FileTable table_;
    std::vector<std::uint8_t> done_;  // 1 for each row handed over
    format::IndexMap map_{};
    std::unique_ptr<StoreRows> rows_;
};

}  // namespace converter
