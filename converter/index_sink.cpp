// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/index_sink.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>

#include "base/limits.hpp"
#include "format/kpal.hpp"
#include "platform/memory.hpp"

namespace converter {
namespace {

using base::PixelFormat;
using base::Rgb;

// The hot loops work on colours as they lie in a row: blue in bits 0-7,
// green 8-15, red 16-23 (a little-endian load of the pixel's bytes). The
// palette stores RGB colour values, red in bits 0-7; this swaps the two.
constexpr std::uint32_t swap_red_blue(std::uint32_t c) {
    return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}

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

void fill(std::uint8_t* out, int from, int to, std::uint8_t index) {
    for (; from + 8 <= to; from += 8) store8(out + from, index);
    for (; from < to; ++from) out[from] = index;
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

// The colours met in the row being indexed, each with its first column.
struct RowColours {
    std::array<std::uint32_t, 256> stamp{};  // the row's serial when the colour was met in it
    std::array<int, 256> first_x{};
    std::array<std::uint8_t, 256> met{};
    int count = 0;
    std::uint32_t serial = 0;

    void start_row() {
        ++serial;
        count = 0;
    }
    void see(int colour, int x) {
        if (stamp[colour] == serial) return;
        stamp[colour] = serial;
        first_x[colour] = x;
        met[count++] = static_cast<std::uint8_t>(colour);
    }
};

}  // namespace

// The provisional numbering: colours as they are met, the first position of
// each in pixel order, and the row loops. The loops may write a row's indices
// over its own pixels: index x is stored only once pixel x is read, and never
// past byte x of the row.
class IndexSink::Indexer {
  public:
    Indexer() { first_key_.fill(std::numeric_limits<std::uint64_t>::max()); }

    void new_table() { entry_index_.fill(k_not_fitting); }

    // Indexes one row; the column of the first pixel whose colour does not
    // fit, or width when the row fits.
    int index(const std::uint8_t* p, PixelFormat format, const std::array<Rgb, 256>& table,
              int width, std::uint8_t* out) {
        row_.start_row();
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

    // After a row that fits: its colours' first positions become candidates
    // for the first occurrence in pixel order. k counts rows from the bottom.
    void close_row(int k, int width) {
        const std::uint64_t row_start = std::uint64_t(k) * std::uint64_t(width);
        for (int j = 0; j < row_.count; ++j) {
            const int c = row_.met[j];
            first_key_[c] = std::min(first_key_[c], row_start + std::uint64_t(row_.first_x[c]));
        }
    }

    // The colour of rows never handed over (black), first met at the start of row k.
    int add_black(int k, int width) {
        const int c = table_.find_or_add(0, colours_);
        if (c != k_not_fitting) {
            first_key_[c] = std::min(first_key_[c], std::uint64_t(k) * std::uint64_t(width));
        }
        return c;
    }

    const std::vector<Rgb>& colours() const { return colours_; }
    const std::array<std::uint64_t, 256>& first_key() const { return first_key_; }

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
                row_.see(i, x);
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

    // Rows of colour-table entries: each entry is looked up once, on first
    // use; entries that repeat a colour share its number.
    int entries(const std::uint8_t* p, const std::array<Rgb, 256>& table, int width,
                std::uint8_t* out) {
        int x = 0;
        while (x < width) {
            const std::uint8_t e = p[x];
            int& i = entry_index_[e];
            if (i == k_not_fitting) {
                i = table_.find_or_add(swap_red_blue(table[e] & 0xFFFFFFu), colours_);
                if (i == k_not_fitting) return x;
            }
            row_.see(i, x);
            const auto index = static_cast<std::uint8_t>(i);
            // The run of this entry is found before any of it is overwritten.
            int end = x + 1;
            if (end < width && p[end] == e) {
                const std::uint64_t same = 0x0101010101010101ull * e;
                while (end + 8 <= width && load64(p + end) == same) end += 8;
                while (end < width && p[end] == e) ++end;
                fill(out, x, end, index);
            } else {
                out[x] = index;
            }
            x = end;
        }
        return x;
    }

    ColourTable table_;
    std::vector<Rgb> colours_;                    // by provisional number
    std::array<std::uint64_t, 256> first_key_{};  // k × width + x of each colour's first pixel
    std::array<int, 256> entry_index_{};
    RowColours row_;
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
    // Bottom row first, each indexed over its own pixels.
    for (int y = height_ - 1; y >= 0; --y)
        index_row(store_.row(y), store_.format(), store_.colour_table(), store_.row(y), y);
    order_palette();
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
    index_row(pixels, row_format_, row_table_, store_.row(y), y);
}

base::Status IndexSink::finish_rows() {
    // Rows never handed over are black; black is first met at the start of
    // the lowest of them.
    int lowest_missing = -1;
    for (int y = height_ - 1; y >= 0 && lowest_missing < 0; --y) {
        if (!done_[static_cast<std::size_t>(y)]) lowest_missing = height_ - 1 - y;
    }
    if (lowest_missing >= 0) {
        const int black = counter_ ? k_not_fitting : indexer_->add_black(lowest_missing, width_);
        if (black == k_not_fitting) {
            if (!counter_) {
                counter_ = std::make_unique<ColourCounter>();
                for (Rgb c : indexer_->colours()) counter_->add(swap_red_blue(c));
            }
            counter_->add(0);
        } else {
            for (int y = 0; y < height_; ++y) {
                if (!done_[static_cast<std::size_t>(y)]) {
                    std::memset(store_.row(y), black, static_cast<std::size_t>(width_));
                }
            }
        }
    }
    scratch_ = base::MemoryBlock{};
    order_palette();
    return {};
}

void IndexSink::index_row(const std::uint8_t* pixels, PixelFormat format,
                          const std::array<Rgb, 256>& table, std::uint8_t* out, int y) {
    if (counter_) {
        counter_->add_row(pixels, format, table, 0, width_);
        return;
    }
    const int stop = indexer_->index(pixels, format, table, width_, out);
    if (stop == width_) {
        indexer_->close_row(height_ - 1 - y, width_);
        return;
    }
    // The 257th colour: from here on colours are only counted. Those met so
    // far are all numbered, and the row's pixels from the stopping column on
    // are still as they were.
    counter_ = std::make_unique<ColourCounter>();
    for (Rgb c : indexer_->colours()) counter_->add(swap_red_blue(c));
    counter_->add_row(pixels, format, table, stop, width_);
}

void IndexSink::order_palette() {
    palette_.clear();
    map_.fill(0);
    if (counter_) return;
    const std::vector<Rgb>& colours = indexer_->colours();
    std::vector<int> order(colours.size());
    std::iota(order.begin(), order.end(), 0);
    const auto& key = indexer_->first_key();
    std::sort(order.begin(), order.end(), [&key](int a, int b) { return key[a] < key[b]; });
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
        palette_.push_back(colours[static_cast<std::size_t>(order[rank])]);
        map_[static_cast<std::size_t>(order[rank])] = static_cast<std::uint8_t>(rank);
    }
}

std::uint64_t IndexSink::colour_count() const {
    return counter_ ? counter_->count() : palette_.size();
}

const format::IndexRows& IndexSink::rows() const { return *rows_; }

}  // namespace converter
