// SPDX-License-Identifier: GPL-3.0-or-later
#include "format/writer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace format {
namespace {

// Run boundaries sixteen bytes at a time: bit j of the result is set when
// p[j] differs from p[j - 1]. Reads p[-1] to p[15].
#if defined(__SSE2__)
inline unsigned boundaries16(const std::uint8_t* p) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, before))) & 0xFFFFu;
}
#else
inline unsigned boundaries16(const std::uint8_t* p) {
    unsigned bits = 0;
    for (int j = 0; j < 16; ++j) bits |= static_cast<unsigned>(p[j] != p[j - 1]) << j;
    return bits;
}
#endif

// Pairs that a run of n equal indices takes: one for every 254 pixels begun.
inline std::uint64_t pairs_for(std::uint64_t n) { return (n + k_max_run - 1) / k_max_run; }

// Counts the pairs of index data given piece by piece in pixel order; a run
// may go on from one piece into the next. Every run takes one pair, and one
// more for each further 254 pixels; only runs that span a whole block of
// sixteen can be that long, so inside a block it is enough to count the
// boundaries.
class RunCounter {
  public:
    void add(const std::uint8_t* p, std::size_t n) {
        if (n == 0) return;
        std::uint64_t carried = 0;  // pixels of the open run before this piece
        if (open_ && p[0] == value_) {
            carried = open_length_;
        } else if (open_) {
            pairs_ += pairs_for(open_length_);
        }
        std::size_t start = 0;  // where the run that is open in this piece began
        std::size_t i = 1;
        for (; i + 16 <= n; i += 16) {
            const unsigned bits = boundaries16(p + i);
            if (bits == 0) continue;
            const std::size_t first = i + static_cast<std::size_t>(std::countr_zero(bits));
            // The run that the first boundary ends, then one pair for each of
            // the runs that begin at a boundary and end inside the block.
            pairs_ += pairs_for(carried + (first - start)) +
                      static_cast<unsigned>(std::popcount(bits)) - 1;
            carried = 0;
            start = i + static_cast<std::size_t>(std::bit_width(bits) - 1);
        }
        for (; i < n; ++i) {
            if (p[i] != p[i - 1]) {
                pairs_ += pairs_for(carried + (i - start));
                carried = 0;
                start = i;
            }
        }
        open_ = true;
        value_ = p[n - 1];
        open_length_ = carried + (n - start);
    }
    std::uint64_t pairs() const { return pairs_ + (open_ ? pairs_for(open_length_) : 0); }

  private:
    std::uint64_t pairs_ = 0;  // pairs of the runs that are closed
    bool open_ = false;
    std::uint8_t value_ = 0;
    std::uint64_t open_length_ = 0;
};

// Calls visit(start, length) for each run of equal bytes in p[0..n), in order.
// Long runs cost one compare per sixteen pixels, short ones a few instructions each.
template <class Visit>
void for_each_run(const std::uint8_t* p, std::size_t n, Visit visit) {
    if (n == 0) return;
    std::size_t start = 0;
    std::size_t i = 1;
    for (; i + 16 <= n; i += 16) {
        unsigned bits = boundaries16(p + i);
        while (bits != 0) {
            const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(bits));
            visit(start, at - start);
            start = at;
            bits &= bits - 1;
        }
    }
    for (; i < n; ++i) {
        if (p[i] != p[i - 1]) {
            visit(start, i - start);
            start = i;
        }
    }
    visit(start, n - start);
}

// Writes the pairs of index data given piece by piece in pixel order, each
// index translated through a map, in blocks of 64 KiB.
class RunWriter {
  public:
    RunWriter(ByteSink& sink, const IndexMap* map) : sink_(sink), map_(map) {}

    void add(const std::uint8_t* p, std::size_t n) {
        for_each_run(p, n, [&](std::size_t start, std::size_t length) {
            const std::uint8_t index = p[start];
            if (open_length_ > 0 && index == value_) {
                open_length_ += length;
                return;
            }
            close();
            value_ = index;
            open_length_ = length;
        });
    }

    void finish() {
        close();
        if (used_ > 0) sink_.write(block_.data(), used_);
        used_ = 0;
    }

  private:
    void close() {
        const std::uint8_t index = map_ ? (*map_)[value_] : value_;
        while (open_length_ > 0) {
            const std::uint64_t count =
                open_length_ < static_cast<std::uint64_t>(k_max_run) ? open_length_ : k_max_run;
            if (used_ == block_.size()) {
                sink_.write(block_.data(), used_);
                used_ = 0;
            }
            block_[used_++] = static_cast<std::uint8_t>(count);
            block_[used_++] = index;
            open_length_ -= count;
        }
    }

    ByteSink& sink_;
    const IndexMap* map_;
    std::array<std::uint8_t, 64 * 1024> block_;  // an even size: pairs never straddle two writes
    std::size_t used_ = 0;
    std::uint8_t value_ = 0;
    std::uint64_t open_length_ = 0;
};

// The span of indices as the only row.
class SpanRows final : public IndexRows {
  public:
    explicit SpanRows(std::span<const std::uint8_t> indices) : indices_(indices) {}
    std::span<const std::uint8_t> row(int) const override { return indices_; }

  private:
    std::span<const std::uint8_t> indices_;
};

void write_header_and_palette(ByteSink& sink, const Header& header, std::span<const Rgb> palette) {
    const auto head = encode_header(header);
    sink.write(head.data(), head.size());
    std::array<std::uint8_t, 3 * k_max_colours> pal{};
    std::size_t n = 0;
    for (Rgb c : palette) {
        const auto b = palette_bytes(c);
        pal[n++] = b[0];
        pal[n++] = b[1];
        pal[n++] = b[2];
    }
    sink.write(pal.data(), n);
}

// Bytes of run-length data for the rows, or, once they pass limit, some
// number above it: the count stops there, since raw data will be written.
std::uint64_t run_length_size(const IndexRows& rows, int count, std::uint64_t limit) {
    constexpr std::size_t k_piece = 64 * 1024;
    RunCounter counter;
    for (int k = 0; k < count; ++k) {
        const auto row = rows.row(k);
        for (std::size_t at = 0; at < row.size(); at += k_piece) {
            counter.add(row.data() + at, std::min(k_piece, row.size() - at));
            if (counter.pairs() * 2 > limit) return counter.pairs() * 2;
        }
    }
    return counter.pairs() * 2;
}

void write_pixel_data(ByteSink& sink, const Header& header, const IndexRows& rows, int count,
                      const IndexMap* map) {
    if (header.encoding == k_run_length) {
        auto writer = std::make_unique<RunWriter>(sink, map);
        for (int k = 0; k < count; ++k) {
            const auto row = rows.row(k);
            writer->add(row.data(), row.size());
        }
        writer->finish();
        return;
    }
    if (!map) {
        for (int k = 0; k < count; ++k) {
            const auto row = rows.row(k);
            sink.write(row.data(), row.size());
        }
        return;
    }
    std::vector<std::uint8_t> block(64 * 1024);
    std::size_t used = 0;
    for (int k = 0; k < count; ++k) {
        const auto row = rows.row(k);
        for (std::size_t x = 0; x < row.size();) {
            const std::size_t take = std::min(row.size() - x, block.size() - used);
            for (std::size_t i = 0; i < take; ++i) block[used + i] = (*map)[row[x + i]];
            used += take;
            x += take;
            if (used == block.size()) {
                sink.write(block.data(), used);
                used = 0;
            }
        }
    }
    if (used > 0) sink.write(block.data(), used);
}

}  // namespace

std::uint64_t run_length_size(std::span<const std::uint8_t> indices) {
    return run_length_size(SpanRows(indices), 1, UINT64_MAX);
}

void write_run_length(std::span<const std::uint8_t> indices, ByteSink& sink) {
    auto writer = std::make_unique<RunWriter>(sink, nullptr);
    writer->add(indices.data(), indices.size());
    writer->finish();
}

Header make_header(int width, int height, int colours, std::uint64_t run_length_bytes) {
    Header h;
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    h.width = static_cast<std::int16_t>(width);
    h.height = static_cast<std::int16_t>(height);
    // A tie goes to run-length: for 10 x 10 pixels, 100 bytes stay run-length, while 101 give raw
    // with a data_size of 100.
    const bool run_length = run_length_bytes <= pixels;
    h.encoding = run_length ? k_run_length : k_raw;
    h.data_size = static_cast<std::uint32_t>(run_length ? run_length_bytes : pixels);
    h.data_offset = static_cast<std::uint16_t>(k_header_size + 3 * colours);
    // 256 colours do not fit in the byte and are stored as 0.
    h.colour_count = static_cast<std::uint8_t>(colours);
    return h;
}

void write_kpal(ByteSink& sink, int width, int height, std::span<const Rgb> palette,
                std::span<const std::uint8_t> indices) {
    const SpanRows rows(indices);
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const Header header = make_header(width, height, static_cast<int>(palette.size()),
                                      run_length_size(rows, 1, pixels));
    write_header_and_palette(sink, header, palette);
    write_pixel_data(sink, header, rows, 1, nullptr);
}

void write_kpal(ByteSink& sink, int width, int height, std::span<const Rgb> palette,
                const IndexRows& rows, const IndexMap& map) {
    // A map that is one to one keeps the runs as they are: count them untranslated.
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const Header header = make_header(width, height, static_cast<int>(palette.size()),
                                      run_length_size(rows, height, pixels));
    write_header_and_palette(sink, header, palette);
    write_pixel_data(sink, header, rows, height, &map);
}

}  // namespace format
