// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/kept_palette_sink.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/memory.hpp"

namespace converter {

using base::PixelFormat;
using base::Rgb;

class KeptPaletteSink::StoreRows final : public format::IndexRows {
  public:
    explicit StoreRows(const KeptPaletteSink& sink) : sink_(sink) {}
    std::span<const std::uint8_t> row(int k) const override {
        const base::Bitmap& store = sink_.store_;
        return {store.row(store.height() - 1 - k), static_cast<std::size_t>(store.width())};
    }

  private:
    const KeptPaletteSink& sink_;
};

namespace {

// Every message of the sink; the converter adds the file's name.
namespace text {
const char* const k_no_table = "no colour table to keep; the palette is made from its colours";
std::string too_many_entries(int entries) {
    return "the colour table has " + std::to_string(entries) +
           " entries, more than a palette holds; the palette is made from its colours";
}
std::string lacks_key(Rgb key) {
    return "the colour table lacks the --transparent colour " + base::colour_text(key) +
           "; --keep-palette cannot add it";
}
const char* const k_no_black =
    "pixels the file does not give are black, and the colour table has no black for them; "
    "--keep-palette cannot add it";
const char* const k_rows_missing =
    "rows are missing and the colour table has no black for them; --keep-palette cannot add it";
std::string past_the_table(int largest, int entries) {
    return "index " + std::to_string(largest) + " lies past the colour table of " +
           std::to_string(entries) + " entries; --keep-palette cannot keep it";
}
}  // namespace text

bool has_own_table(PixelFormat format, const base::FileTable& table) {
    return format == PixelFormat::indexed8 && table.entries > 0;
}

bool has_colour(const base::FileTable& table, Rgb colour) {
    const auto end = table.colours.begin() + table.entries;
    return std::find(table.colours.begin(), end, colour) != end;
}

}  // namespace

KeptPaletteSink::KeptPaletteSink(IndexSink& others, std::optional<Rgb> key)
    : others_(others),
      key_(key),
      why_(text::k_no_table),
      rows_(std::make_unique<StoreRows>(*this)) {}
KeptPaletteSink::~KeptPaletteSink() = default;

// The table and the indices' translation: each entry itself, except the
// entries the decoder gave the key colour, which go to the table's first
// entry of that colour.
base::Status KeptPaletteSink::take_table(const std::array<Rgb, 256>& colours,
                                         const base::FileTable& table) {
    table_ = table;
    for (std::size_t i = 0; i < map_.size(); ++i) map_[i] = static_cast<std::uint8_t>(i);
    if (!key_) return {};
    if (!has_colour(table_, *key_))
        return base::make_error(base::ErrorKind::malformed, text::lacks_key(*key_));
    const auto first = std::find(table_.colours.begin(), table_.colours.end(), *key_);
    for (int i = 0; i < table_.entries; ++i) {
        if (colours[static_cast<std::size_t>(i)] != table_.colours[static_cast<std::size_t>(i)])
            map_[static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(first - table_.colours.begin());
    }
    return {};
}

// Every index must be an entry of the table: one past it has no colour the
// palette could keep.
base::Status KeptPaletteSink::check_indices() const {
    std::uint8_t largest = 0;
    const auto width = static_cast<std::size_t>(store_.width());
    for (int y = 0; y < store_.height(); ++y) {
        const std::uint8_t* row = store_.row(y);
        largest = std::max(largest, *std::max_element(row, row + width));
    }
    if (largest < table_.entries) return {};
    return base::make_error(base::ErrorKind::malformed,
                            text::past_the_table(largest, table_.entries));
}

// Colours, not entries, go to the index sink. Behind them may be a table of
// the file's that no palette can hold, or one that some pixels have no
// entry in, which --keep-palette cannot keep as it is.
base::Status KeptPaletteSink::take_colours(const base::FileTable& table, int entries) {
    if (entries > 256) why_ = text::too_many_entries(entries);
    if (table.entries == 0) return {};
    if (key_ && !has_colour(table, *key_))
        return base::make_error(base::ErrorKind::malformed, text::lacks_key(*key_));
    return base::make_error(base::ErrorKind::malformed, text::k_no_black);
}

base::Status KeptPaletteSink::put_picture(base::Bitmap picture) {
    kept_ = has_own_table(picture.format(), picture.file_table());
    if (!kept_) {
        if (base::Status s = take_colours(picture.file_table(), 0); !s) return s;
        return others_.put_picture(std::move(picture));
    }
    if (base::Status s = take_table(picture.colour_table(), picture.file_table()); !s) return s;
    store_ = std::move(picture);
    return check_indices();
}

base::Status KeptPaletteSink::begin_rows(const decoders::RowLayout& layout) {
    kept_ = has_own_table(layout.format, layout.file_table);
    if (!kept_) {
        if (base::Status s = take_colours(layout.file_table, layout.file_table_entries); !s)
            return s;
        return others_.begin_rows(layout);
    }
    if (base::Status s = take_table(layout.colour_table, layout.file_table); !s) return s;
    auto made = platform::create_bitmap(layout.width, layout.height, PixelFormat::indexed8);
    if (!made) return made.error();
    store_ = std::move(made.value());
    done_.assign(static_cast<std::size_t>(layout.height), 0);
    return {};
}

std::uint8_t* KeptPaletteSink::row_buffer(int y) {
    return kept_ ? store_.row(y) : others_.row_buffer(y);
}

void KeptPaletteSink::row_done(int y) {
    if (!kept_) return others_.row_done(y);
    if (y >= 0 && y < store_.height()) done_[static_cast<std::size_t>(y)] = 1;
}

void KeptPaletteSink::put_runs(int y, std::span<const decoders::Run> runs) {
    // Runs come only in rows of colours, never of a table's entries.
    if (!kept_) others_.put_runs(y, runs);
}

// Rows never handed over are black: the table's first black entry.
base::Status KeptPaletteSink::finish_rows() {
    if (!kept_) return others_.finish_rows();
    if (std::find(done_.begin(), done_.end(), 0) != done_.end()) {
        const auto end = table_.colours.begin() + table_.entries;
        const auto black = std::find(table_.colours.begin(), end, Rgb{0});
        if (black == end) return base::make_error(base::ErrorKind::malformed, text::k_rows_missing);
        for (int y = 0; y < store_.height(); ++y) {
            if (!done_[static_cast<std::size_t>(y)]) {
                std::memset(store_.row(y), static_cast<int>(black - table_.colours.begin()),
                            static_cast<std::size_t>(store_.width()));
            }
        }
    }
    return check_indices();
}

const format::IndexRows& KeptPaletteSink::rows() const { return *rows_; }

}  // namespace converter
