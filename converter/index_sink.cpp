// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/index_sink.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "base/limits.hpp"
#include "format-cpp/kpal.hpp"
#include "platform/memory.hpp"

namespace converter {
namespace {

using base::PixelFormat;
using base::Rgb;

// The hot loops work on colours as they lie in a row: blue in bits 0-7,
// green 8-15, red 16-23 (a little-endian load of the pixel's bytes). The
// palette stores RGB colour values, red in bits 0-7: base::swap_red_blue
// turns the one into the other.
using base::swap_red_blue;

constexpr int k_not_fitting = -1;

// Open-addressing table from colour (as it lies in a row) to provisional
// number. With at most 256 colours in 4096 slots nearly every lookup hits its
// first slot; the whole table stays in the first-level cache.
class ColourTable {
  public:
    ColourTable() { keys_.fill(k_empty); }

    // The colour's number, adding it when it is new; k_not_fitting at the 257th colour.
    int find_or_add(std::uint32_t bgr, std::vector<Rgb>& colours) {
        const std::uint32_t slot = (bgr * 2654435761u) >> (32 - k_bits);
        if (keys_[slot] == bgr) return values_[slot];
        return probe(slot, bgr, colours);
    }

  private:
    // The rare case: a new colour, or one that collided with another.
    [[gnu::noinline]] int probe(std::uint32_t slot, std::uint32_t bgr, std::vector<Rgb>& colours) {
        while (true) {
            if (keys_[slot] == bgr) return values_[slot];
            if (keys_[slot] == k_empty) {
                if (colours.size() == format::k_max_colours) return k_not_fitting;
                keys_[slot] = bgr;
                values_[slot] = static_cast<std::uint8_t>(colours.size());
                colours.push_back(swap_red_blue(bgr));
                return values_[slot];
            }
            slot = (slot + 1) & (k_slots - 1);
        }
    }

    static constexpr int k_bits = 12;
    static constexpr std::uint32_t k_slots = 1u << k_bits;
    static constexpr std::uint32_t k_empty = 0xFFFFFFFFu;  // no colour has its top byte set
    std::array<std::uint32_t, k_slots> keys_{};
    std::array<std::uint8_t, k_slots> values_{};
};

std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

void store8(std::uint8_t* out, std::uint8_t index) {
    const std::uint64_t v = 0x0101010101010101ull * index;
    std::memcpy(out, &v, 8);
}

// Eight pixels of one colour as they lie in a row, to test a stretch of a run
// with a few word compares instead of eight pixel reads.
template <int Step>
struct EightPixels;

template <>
struct EightPixels<3> {
    std::uint64_t words[3] = {};
    void set(std::uint32_t bgr) {
        std::uint8_t bytes[24];
        for (int i = 0; i < 24; i += 3) {
            bytes[i] = static_cast<std::uint8_t>(bgr);
            bytes[i + 1] = static_cast<std::uint8_t>(bgr >> 8);
            bytes[i + 2] = static_cast<std::uint8_t>(bgr >> 16);
        }
        std::memcpy(words, bytes, sizeof bytes);
    }
    bool match(const std::uint8_t* p) const {
        return ((load64(p) ^ words[0]) | (load64(p + 8) ^ words[1]) |
                (load64(p + 16) ^ words[2])) == 0;
    }
};

template <>
struct EightPixels<4> {
    static constexpr std::uint64_t k_colour_bytes =
        0x00FFFFFF00FFFFFFull;  // the fourth bytes play no part
    std::uint64_t word = 0;
    void set(std::uint32_t bgr) { word = bgr | (std::uint64_t{bgr} << 32); }
    bool match(const std::uint8_t* p) const {
        return (((load64(p) ^ word) | (load64(p + 8) ^ word) | (load64(p + 16) ^ word) |
                 (load64(p + 24) ^ word)) &
                k_colour_bytes) == 0;
    }
};

// The colour of the pixel at p, blue in the low byte. The four-byte load
// needs one byte beyond a 24-bit pixel; the caller knows whether it is there.
template <int Step>
std::uint32_t bgr_at(const std::uint8_t* p, bool byte_after) {
    if (Step == 4 || byte_after) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v & 0xFFFFFFu;
    }
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
}

// Indices [from, to) of a row back into their colours.
void colours_of_indices(const std::uint8_t* indices, const std::vector<Rgb>& colours, int from,
                        int to, std::uint32_t* out) {
    for (int x = from; x < to; ++x) out[x] = colours[indices[x]];
}

}  // namespace

// The provisional numbering: colours as they are met, and the row loops. The
// loops may write a row's indices over its own pixels: index x is stored only
// once pixel x is read, and never past byte x of the row.
class IndexSink::Indexer {
  public:
    void new_table() { entry_index_.fill(k_unknown); }

    // Indexes one row; the column of the first pixel whose colour does not
    // fit, or width when the row fits. Indices are stored before that column
    // only: the pixels from there on are as they were.
    int index(const std::uint8_t* p, PixelFormat format, const std::array<Rgb, 256>& table,
              int width, std::uint8_t* out) {
        switch (format) {
            case PixelFormat::bgr24:
                return direct<3>(p, width, out, eight24_);
            case PixelFormat::bgrx32:
                return direct<4>(p, width, out, eight32_);
            case PixelFormat::indexed8:
                return entries(p, table, width, out);
        }
        return width;
    }

    // Runs of one colour each; the index of the first run whose colour does
    // not fit, or runs.size().
    std::size_t runs(std::span<const decoders::Run> runs, std::uint8_t* out) {
        std::uint32_t last = 0xFFFFFFFFu;
        std::uint8_t index = 0;
        for (std::size_t j = 0; j < runs.size(); ++j) {
            const decoders::Run& r = runs[j];
            if (r.colour != last) {
                const int i = table_.find_or_add(swap_red_blue(r.colour & 0xFFFFFFu), colours_);
                if (i == k_not_fitting) return j;
                last = r.colour;
                index = static_cast<std::uint8_t>(i);
            }
            std::memset(out + r.x, index, static_cast<std::size_t>(r.length));
        }
        return runs.size();
    }

    // The number of black, the colour of rows never handed over.
    int add_black() { return table_.find_or_add(0, colours_); }

    const std::vector<Rgb>& colours() const { return colours_; }

  private:
    // Direct-colour rows. Inside a run, eight pixels at a time are compared
    // against the run's colour; a lookup happens only where the colour changes.
    template <int Step>
    int direct(const std::uint8_t* p, int width, std::uint8_t* out, EightPixels<Step>& eight) {
        // Locals, not members: the index stores could alias those, and the
        // compiler would reload them after every pixel.
        std::uint32_t last = 0xFFFFFFFFu;  // matches no colour, so the first pixel is looked up
        std::uint8_t last_index = 0;
        std::uint32_t pattern_colour = pattern_colour_;
        int x = 0;
        while (x < width) {
            const std::uint32_t c =
                bgr_at<Step>(p + static_cast<std::ptrdiff_t>(x) * Step, x + 1 < width);
            if (c != last) {
                const int i = table_.find_or_add(c, colours_);
                if (i == k_not_fitting) break;
                last = c;
                last_index = static_cast<std::uint8_t>(i);
                out[x++] = last_index;
                continue;
            }
            out[x++] = last_index;
            // Word compares pay off only in a run: the next pixel must go on with it.
            if (x + 8 > width || bgr_at<Step>(p + static_cast<std::ptrdiff_t>(x) * Step, true) != c)
                continue;
            if (pattern_colour != c) {
                eight.set(c);
                pattern_colour = c;
            }
            while (x + 8 <= width && eight.match(p + static_cast<std::ptrdiff_t>(x) * Step)) {
                store8(out + x, last_index);
                x += 8;
            }
        }
        pattern_colour_ = pattern_colour;
        return x;
    }

    // Rows of colour-table entries, translated through a table of their
    // numbers: each entry is looked up once, on first use, and entries that
    // repeat a colour share its number. A block is translated into a buffer
    // of its own first, so that its entries are still there when one of them
    // turns out to be new.
    int entries(const std::uint8_t* p, const std::array<Rgb, 256>& table, int width,
                std::uint8_t* out) {
        constexpr int k_block = 512;
        std::uint8_t block[k_block];
        for (int x = 0; x < width;) {
            const int n = std::min(width - x, k_block);
            if (translate(p + x, n, block) & k_unknown) {
                for (int j = 0; j < n; ++j) {
                    const std::uint8_t e = p[x + j];
                    if (!(entry_index_[e] & k_unknown)) continue;
                    const int i = table_.find_or_add(swap_red_blue(table[e] & 0xFFFFFFu), colours_);
                    // The block's entries are all still there, none yet an index.
                    if (i == k_not_fitting) return x;
                    entry_index_[e] = static_cast<std::uint16_t>(i);
                }
                translate(p + x, n, block);
            }
            // Indices equal to their entries are left alone: memory never
            // written (a picture that the data leave black) stays untouched.
            if (std::memcmp(out + x, block, static_cast<std::size_t>(n)) != 0) {
                std::memcpy(out + x, block, static_cast<std::size_t>(n));
            }
            x += n;
        }
        return width;
    }

    // The numbers of n entries into to; the result has k_unknown set when an
    // entry is not yet numbered.
    unsigned translate(const std::uint8_t* p, int n, std::uint8_t* to) const {
        unsigned any = 0;
        for (int j = 0; j < n; ++j) {
            const std::uint16_t v = entry_index_[p[j]];
            any |= v;
            to[j] = static_cast<std::uint8_t>(v);
        }
        return any;
    }

    static constexpr std::uint16_t k_unknown = 0x100;

    ColourTable table_;
    std::vector<Rgb> colours_;                      // by provisional number
    std::array<std::uint16_t, 256> entry_index_{};  // k_unknown until looked up

    std::uint32_t pattern_colour_ = 0xFFFFFFFFu;
    EightPixels<3> eight24_;
    EightPixels<4> eight32_;
};

// Every colour of a picture of more than 256, one bit each.
class IndexSink::ColourCounter {
  public:
    ColourCounter() : bits_(std::size_t{1} << 18, 0) {}

    void add(std::uint32_t bgr) { bits_[bgr >> 6] |= std::uint64_t{1} << (bgr & 63); }

    void add_row(const std::uint8_t* p, PixelFormat format, const std::array<Rgb, 256>& table,
                 int from, int width) {
        switch (format) {
            case PixelFormat::bgr24:
                for (int x = from; x < width; ++x)
                    add(bgr_at<3>(p + 3 * static_cast<std::ptrdiff_t>(x), false));
                break;
            case PixelFormat::bgrx32:
                for (int x = from; x < width; ++x)
                    add(bgr_at<4>(p + 4 * static_cast<std::ptrdiff_t>(x), true));
                break;
            case PixelFormat::indexed8: {
                std::array<bool, 256> seen{};
                for (int x = from; x < width; ++x) {
                    if (seen[p[x]]) continue;
                    seen[p[x]] = true;
                    add(swap_red_blue(table[p[x]] & 0xFFFFFFu));
                }
                break;
            }
        }
    }

    std::uint64_t count() const {
        std::uint64_t n = 0;
        for (std::uint64_t word : bits_)
            n += static_cast<std::uint64_t>(__builtin_popcountll(word));
        return n;
    }

  private:
    std::vector<std::uint64_t> bits_;
};

class IndexSink::StoreRows final : public format::IndexRows {
  public:
    explicit StoreRows(const IndexSink& sink) : sink_(sink) {}
    std::span<const std::uint8_t> row(int k) const override {
        return {sink_.store_.row(sink_.height_ - 1 - k), static_cast<std::size_t>(sink_.width_)};
    }

  private:
    const IndexSink& sink_;
};

IndexSink::IndexSink()
    : indexer_(std::make_unique<Indexer>()), rows_(std::make_unique<StoreRows>(*this)) {}
IndexSink::~IndexSink() = default;

base::Status IndexSink::put_picture(base::Bitmap picture) {
    width_ = picture.width();
    height_ = picture.height();
    store_ = std::move(picture);
    indexer_->new_table();
    done_.assign(static_cast<std::size_t>(height_), 0);
    lowest_row_.fill(-1);
    // Bottom row first, each indexed over its own pixels.
    for (int y = height_ - 1; y >= 0; --y) {
        index_row(y, store_.row(y), store_.format(), store_.colour_table(), store_.row(y));
        done_[static_cast<std::size_t>(y)] = 1;
    }
    if (colours_kept_) store_ = base::Bitmap{};  // every row is in colours_
    order_palette();
    if (error_) return *error_;
    return {};
}

base::Status IndexSink::begin_rows(const decoders::RowLayout& layout) {
    auto made = platform::create_bitmap(layout.width, layout.height, PixelFormat::indexed8);
    if (!made) return made.error();
    store_ = std::move(made.value());
    width_ = layout.width;
    height_ = layout.height;
    row_format_ = layout.format;
    row_table_ = layout.colour_table;
    indexer_->new_table();
    done_.assign(static_cast<std::size_t>(height_), 0);
    lowest_row_.fill(-1);
    if (row_format_ != PixelFormat::indexed8) {
        // Four bytes a pixel at most; a width of at most 32767 keeps this small.
        scratch_ = platform::allocate_block(static_cast<std::size_t>(width_) * 4, true);
        if (!scratch_)
            return base::make_error(base::ErrorKind::out_of_memory, "not enough memory for a row");
    }
    return {};
}

std::uint8_t* IndexSink::row_buffer(int y) {
    // Colour-table entries go straight where their indices will be.
    if (row_format_ == PixelFormat::indexed8) return store_.row(y);
    std::memset(scratch_.data(), 0,
                static_cast<std::size_t>(width_) * base::bytes_per_pixel(row_format_));
    return scratch_.data();
}

void IndexSink::row_done(int y) {
    if (y < 0 || y >= height_ || done_[static_cast<std::size_t>(y)]) return;
    done_[static_cast<std::size_t>(y)] = 1;
    const std::uint8_t* pixels =
        row_format_ == PixelFormat::indexed8 ? store_.row(y) : scratch_.data();
    index_row(y, pixels, row_format_, row_table_, store_.row(y));
}

void IndexSink::put_runs(int y, std::span<const decoders::Run> runs) {
    if (y < 0 || y >= height_ || done_[static_cast<std::size_t>(y)]) return;
    done_[static_cast<std::size_t>(y)] = 1;
    if (error_) return;
    std::size_t from = 0;
    if (!counter_ && !colours_kept_) {
        from = indexer_->runs(runs, store_.row(y));
        if (from == runs.size()) {
            note_row(y, store_.row(y));
            return;
        }
        if (keeps_colours()) {
            start_keeping(-1, nullptr, PixelFormat::bgr24, row_table_, 0, nullptr);
        } else {
            start_counting();
        }
    }
    if (colours_kept_) {
        // The runs cover the row: they are its colours, those before the
        // 257th included.
        std::uint32_t* out = colour_row(y);
        for (const decoders::Run& r : runs)
            std::fill(out + r.x, out + r.x + r.length, r.colour & 0xFFFFFFu);
        return;
    }
    if (error_) return;
    for (std::size_t j = from; j < runs.size(); ++j)
        counter_->add(swap_red_blue(runs[j].colour & 0xFFFFFFu));
}

base::Status IndexSink::finish_rows() {
    // Rows never handed over are black (kept colours start so).
    if (!colours_kept_ && std::find(done_.begin(), done_.end(), 0) != done_.end()) {
        const int black = counter_ ? k_not_fitting : indexer_->add_black();
        if (black == k_not_fitting && keeps_colours() && !counter_) {
            start_keeping(-1, nullptr, row_format_, row_table_, 0, nullptr);
        } else if (black == k_not_fitting) {
            if (!counter_) start_counting();
            counter_->add(0);
        } else if (black != 0 || row_format_ == PixelFormat::indexed8) {
            // (Rows of a direct-colour format that were never handed over are
            // still zero: with black as number 0 they stay untouched.)
            for (int y = 0; y < height_; ++y) {
                if (!done_[static_cast<std::size_t>(y)]) {
                    std::memset(store_.row(y), black, static_cast<std::size_t>(width_));
                }
            }
        }
    }
    scratch_ = base::MemoryBlock{};
    if (colours_kept_) store_ = base::Bitmap{};
    order_palette();
    if (error_) return *error_;
    return {};
}

void IndexSink::index_row(int y, const std::uint8_t* pixels, PixelFormat format,
                          const std::array<Rgb, 256>& table, std::uint8_t* out) {
    if (error_) return;
    if (colours_kept_) {
        base::rgb_row(pixels, format, table, 0, width_, colour_row(y));
        return;
    }
    if (counter_) {
        counter_->add_row(pixels, format, table, 0, width_);
        return;
    }
    const int stop = indexer_->index(pixels, format, table, width_, out);
    if (stop == width_) {
        note_row(y, out);
        return;
    }
    // The 257th colour: from here on colours are kept or only counted. Those
    // met so far are all numbered, and the row's pixels from the stopping
    // column on are still as they were.
    if (keeps_colours()) {
        start_keeping(y, pixels, format, table, stop, out);
        return;
    }
    start_counting();
    counter_->add_row(pixels, format, table, stop, width_);
}

bool IndexSink::keeps_colours() const {
    return static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(height_) <= keep_limit_;
}

std::uint32_t* IndexSink::colour_row(int y) {
    return reinterpret_cast<std::uint32_t*>(colours_.data()) +
           static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
}

// Every row handed over before row y turned back into colours; rows never
// handed over are black, as the block starts.
void IndexSink::start_keeping(int y, const std::uint8_t* pixels, PixelFormat format,
                              const std::array<Rgb, 256>& table, int stop,
                              const std::uint8_t* indices) {
    const std::size_t bytes =
        static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4;
    colours_ = platform::allocate_block(bytes, true);
    if (!colours_) {
        error_ = base::make_error(base::ErrorKind::out_of_memory,
                                  "not enough memory to change the picture's colours");
        return;
    }
    colours_kept_ = true;
    const std::vector<Rgb>& provisional = indexer_->colours();
    for (int r = 0; r < height_; ++r) {
        if (r != y && done_[static_cast<std::size_t>(r)])
            colours_of_indices(store_.row(r), provisional, 0, width_, colour_row(r));
    }
    if (y < 0) return;
    colours_of_indices(indices, provisional, 0, stop, colour_row(y));
    base::rgb_row(pixels, format, table, stop, width_, colour_row(y));
}

base::Result<base::MemoryBlock> IndexSink::take_colours() {
    if (error_) return *error_;
    if (!colours_kept_) {
        const std::size_t bytes =
            static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4;
        colours_ = platform::allocate_block(bytes, false);
        if (!colours_) {
            return base::make_error(base::ErrorKind::out_of_memory,
                                    "not enough memory to change the picture's colours");
        }
        const std::vector<Rgb>& provisional = indexer_->colours();
        for (int y = 0; y < height_; ++y)
            colours_of_indices(store_.row(y), provisional, 0, width_, colour_row(y));
    }
    store_ = base::Bitmap{};
    palette_.clear();
    colours_kept_ = false;
    return std::move(colours_);
}

// The palette in order of first occurrence: the index rows are read in pixel
// order until every colour has been met, which in most pictures happens
// within the first rows. The last few colours are looked for one at a time
// with memchr, which passes over rows far faster than a loop that checks
// every byte: in some pictures a colour first appears in the top rows.
void IndexSink::start_counting() {
    counter_ = std::make_unique<ColourCounter>();
    for (Rgb c : indexer_->colours()) counter_->add(swap_red_blue(c));
}

// The numbers row y holds: the lowest row each is in is where its first
// place in pixel order lies.
void IndexSink::note_row(int y, const std::uint8_t* row) {
    std::array<std::uint8_t, 256> seen{};
    for (int i = 0; i < width_;) {
        const std::uint8_t b = row[i++];
        seen[b] = 1;
        if (i == width_ || row[i] != b) continue;
        const std::uint64_t same = 0x0101010101010101ull * b;
        while (i + 8 <= width_ && load64(row + i) == same) i += 8;
    }
    for (std::size_t c = 0; c < seen.size(); ++c) {
        if (seen[c]) lowest_row_[c] = std::max(lowest_row_[c], y);
    }
}

// Where colour c is first met in pixel order from k rows from the bottom,
// column `from` on: in the lowest row that holds it (or, should that not
// say, the rows searched in turn). -1 when nowhere.
std::int64_t IndexSink::first_place(std::uint8_t c, int k, int from) const {
    const int lowest = height_ - 1 - lowest_row_[c];
    if (lowest_row_[c] >= 0 && lowest >= k) {
        const int start = lowest == k ? from : 0;
        const std::uint8_t* row = store_.row(lowest_row_[c]);
        const void* hit = std::memchr(row + start, c, static_cast<std::size_t>(width_ - start));
        if (hit) {
            return std::int64_t(lowest) * width_ + (static_cast<const std::uint8_t*>(hit) - row);
        }
    }
    for (int kk = k; kk < height_; ++kk, from = 0) {
        const std::uint8_t* row = store_.row(height_ - 1 - kk);
        const void* hit = std::memchr(row + from, c, static_cast<std::size_t>(width_ - from));
        if (hit) return std::int64_t(kk) * width_ + (static_cast<const std::uint8_t*>(hit) - row);
    }
    return -1;
}

void IndexSink::order_palette() {
    palette_.clear();
    map_.fill(0);
    if (counter_ || colours_kept_ || error_) return;
    const std::vector<Rgb>& colours = indexer_->colours();
    for (int y = 0; y < height_; ++y) {
        if (!done_[static_cast<std::size_t>(y)]) note_row(y, store_.row(y));  // black
    }
    // Each colour's first place, in its lowest row; then in that order.
    struct Place {
        std::uint64_t at;
        std::uint8_t colour;
    };
    std::vector<Place> places;
    places.reserve(colours.size());
    for (std::size_t c = 0; c < colours.size(); ++c) {
        const std::int64_t at = first_place(static_cast<std::uint8_t>(c), 0, 0);
        if (at >= 0) places.push_back({std::uint64_t(at), static_cast<std::uint8_t>(c)});
    }
    std::sort(places.begin(), places.end(),
              [](const Place& a, const Place& b) { return a.at < b.at; });
    for (const Place& p : places) {
        map_[p.colour] = static_cast<std::uint8_t>(palette_.size());
        palette_.push_back(colours[p.colour]);
    }
}

std::uint64_t IndexSink::colour_count() const {
    if (colours_kept_) return format::k_max_colours + 1;
    return counter_ ? counter_->count() : palette_.size();
}

const format::IndexRows& IndexSink::rows() const { return *rows_; }

void IndexSink::translate(const format::IndexMap& to) {
    for (int y = 0; y < height_; ++y) {
        std::uint8_t* row = store_.row(y);
        for (int x = 0; x < width_; ++x) row[x] = to[row[x]];
    }
    for (std::size_t i = 0; i < map_.size(); ++i) map_[i] = static_cast<std::uint8_t>(i);
}

}  // namespace converter
