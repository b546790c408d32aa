#include "converter/palette_index.hpp"

#include <array>
#include <cstring>

#include "format/kpal.hpp"
#include "base/limits.hpp"

namespace converter {
namespace {

using base::Rgb;

// The hot loops work on colours as they lie in the bitmap: blue in bits 0-7,
// green 8-15, red 16-23 (a little-endian load of the pixel's bytes). The
// palette stores RGB colour values, red in bits 0-7; this swaps the two.
constexpr Rgb rgb_of_bgr(std::uint32_t bgr) {
    return ((bgr & 0xFFu) << 16) | (bgr & 0xFF00u) | ((bgr >> 16) & 0xFFu);
}

// Open-addressing table from colour (as it lies in the bitmap) to palette
// index. With at most 256 colours in 4096 slots nearly every lookup hits its
// first slot; the whole table stays in the first-level cache.
class ColourTable {
public:
    ColourTable() { keys_.fill(k_empty); }

    // The colour's index, adding it to the palette when it is new; -1 at the 257th colour.
    int find_or_add(std::uint32_t bgr, std::vector<Rgb>& palette) {
        const std::uint32_t slot = (bgr * 2654435761u) >> (32 - k_bits);
        if (keys_[slot] == bgr) return values_[slot];
        return probe(slot, bgr, palette);
    }

private:
    // The rare case: a new colour, or one that collided with another.
    [[gnu::noinline]] int probe(std::uint32_t slot, std::uint32_t bgr, std::vector<Rgb>& palette) {
        while (true) {
            if (keys_[slot] == bgr) return values_[slot];
            if (keys_[slot] == k_empty) {
                if (palette.size() == format::k_max_colours) return -1;
                keys_[slot] = bgr;
                values_[slot] = static_cast<std::uint8_t>(palette.size());
                palette.push_back(rgb_of_bgr(bgr));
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
        return ((load64(p) ^ words[0]) | (load64(p + 8) ^ words[1]) | (load64(p + 16) ^ words[2])) == 0;
    }
};

template <>
struct EightPixels<4> {
    static constexpr std::uint64_t k_colour_bytes = 0x00FFFFFF00FFFFFFull;  // the fourth bytes play no part
    std::uint64_t word = 0;
    void set(std::uint32_t bgr) { word = bgr | (std::uint64_t{bgr} << 32); }
    bool match(const std::uint8_t* p) const {
        return (((load64(p) ^ word) | (load64(p + 8) ^ word) | (load64(p + 16) ^ word) | (load64(p + 24) ^ word)) &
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

// State carried from pixel to pixel, and across row ends, in pixel order.
struct RunState {
    std::uint32_t last = 0xFFFFFFFFu;  // matches no colour, so the first pixel is looked up
    std::uint8_t last_index = 0;
    std::uint32_t pattern_colour = 0xFFFFFFFFu;
};

// Direct-colour rows. Inside a run, eight pixels at a time are compared
// against the run's colour; a lookup happens only where the colour changes.
template <int Step>
bool index_direct_row(const std::uint8_t* p, int width, std::uint8_t* out, ColourTable& table,
                      std::vector<Rgb>& palette, RunState& run, EightPixels<Step>& eight) {
    // Locals, not the state's fields: the index stores could alias those, and
    // the compiler would reload them after every pixel.
    std::uint32_t last = run.last;
    std::uint8_t last_index = run.last_index;
    std::uint32_t pattern_colour = run.pattern_colour;
    bool fits = true;
    int x = 0;
    while (x < width) {
        const std::uint32_t c = bgr_at<Step>(p + static_cast<std::ptrdiff_t>(x) * Step, x + 1 < width);
        if (c != last) {
            const int i = table.find_or_add(c, palette);
            if (i < 0) {
                fits = false;
                break;
            }
            last = c;
            last_index = static_cast<std::uint8_t>(i);
            out[x++] = last_index;
            continue;
        }
        out[x++] = last_index;
        // Word compares pay off only in a run: the next pixel must go on with it.
        if (x + 8 > width || bgr_at<Step>(p + static_cast<std::ptrdiff_t>(x) * Step, true) != c) continue;
        if (pattern_colour != c) {
            eight.set(c);
            pattern_colour = c;
        }
        while (x + 8 <= width && eight.match(p + static_cast<std::ptrdiff_t>(x) * Step)) {
            store8(out + x, last_index);
            x += 8;
        }
    }
    run.last = last;
    run.last_index = last_index;
    run.pattern_colour = pattern_colour;
    return fits;
}

// Rows of colour-table indices: each table entry is looked up once, on first use.
bool index_indexed_row(const std::uint8_t* p, int width, std::uint8_t* out, const std::array<Rgb, 256>& colours,
                       std::array<int, 256>& entry_index, ColourTable& table, std::vector<Rgb>& palette) {
    int x = 0;
    while (x < width) {
        int& i = entry_index[p[x]];
        if (i < 0) {
            const Rgb c = colours[p[x]];
            i = table.find_or_add(rgb_of_bgr(c & 0xFFFFFFu), palette);
            if (i < 0) return false;
        }
        out[x] = static_cast<std::uint8_t>(i);
        ++x;
        // Inside a run, eight entries at a time.
        if (x + 8 <= width && p[x] == p[x - 1]) {
            const std::uint64_t same = 0x0101010101010101ull * p[x - 1];
            while (x + 8 <= width && load64(p + x) == same) {
                store8(out + x, static_cast<std::uint8_t>(i));
                x += 8;
            }
        }
    }
    return true;
}

}  // namespace

IndexStatus index_picture(const base::Bitmap& bitmap, IndexedPicture& out) {
    out.width = bitmap.width();
    out.height = bitmap.height();
    out.palette.clear();
    out.palette.reserve(format::k_max_colours);
    const auto total = base::checked_size(static_cast<std::size_t>(out.width), static_cast<std::size_t>(out.height));
    if (!total) return IndexStatus::out_of_memory;
    out.indices = platform::allocate_block(*total, false);
    if (!out.indices && *total > 0) return IndexStatus::out_of_memory;

    ColourTable table;
    RunState run;
    EightPixels<3> eight24;
    EightPixels<4> eight32;
    // For indexed bitmaps each colour-table entry is looked up once, on first use.
    std::array<int, 256> entry_index;
    entry_index.fill(-1);

    std::uint8_t* out_row = out.indices.data();
    for (int y = out.height - 1; y >= 0; --y, out_row += out.width) {
        const std::uint8_t* p = bitmap.row(y);
        bool fits = true;
        switch (bitmap.format()) {
            case base::PixelFormat::bgr24:
                fits = index_direct_row<3>(p, out.width, out_row, table, out.palette, run, eight24);
                break;
            case base::PixelFormat::bgrx32:
                fits = index_direct_row<4>(p, out.width, out_row, table, out.palette, run, eight32);
                break;
            case base::PixelFormat::indexed8:
                fits = index_indexed_row(p, out.width, out_row, bitmap.colour_table(), entry_index, table,
                                         out.palette);
                break;
        }
        if (!fits) return IndexStatus::too_many_colours;
    }
    return IndexStatus::ok;
}

void index_colour_table(const base::Bitmap& bitmap, ColourTableIndex& out) {
    out.palette.clear();
    out.palette.reserve(format::k_max_colours);
    out.entry_index.fill(0);
    out.one_to_one = true;
    ColourTable table;
    std::array<bool, 256> seen{};
    int entries_seen = 0;
    const int width = bitmap.width();
    for (int y = bitmap.height() - 1; y >= 0 && entries_seen < 256; --y) {
        const std::uint8_t* p = bitmap.row(y);
        int x = 0;
        while (x < width) {
            const std::uint8_t e = p[x++];
            if (!seen[e]) {
                seen[e] = true;
                ++entries_seen;
                const std::size_t before = out.palette.size();
                // At most 256 entries, so the palette never overflows.
                const int i = table.find_or_add(rgb_of_bgr(bitmap.colour_table()[e] & 0xFFFFFFu), out.palette);
                out.entry_index[e] = static_cast<std::uint8_t>(i);
                if (out.palette.size() == before) out.one_to_one = false;
                continue;
            }
            // Inside a run, eight entries at a time.
            if (x + 8 <= width && p[x] == e) {
                const std::uint64_t same = 0x0101010101010101ull * e;
                while (x + 8 <= width && load64(p + x) == same) x += 8;
            }
        }
    }
}

}  // namespace converter
