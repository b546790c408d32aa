#include "converter/palette_index.hpp"

#include <array>

#include "format/kpal.hpp"
#include "platform/limits.hpp"

namespace converter {
namespace {

using platform::Rgb;

// Open-addressing table from colour to palette index. With at most 256 colours
// in 1024 slots a lookup touches one or two slots.
class ColourTable {
public:
    ColourTable() { keys_.fill(k_empty); }

    // The colour's index, adding it when it is new; -1 at the 257th colour.
    int find_or_add(Rgb colour, std::vector<Rgb>& palette) {
        std::uint32_t slot = (colour * 2654435761u) >> (32 - k_bits);
        while (true) {
            if (keys_[slot] == colour) return values_[slot];
            if (keys_[slot] == k_empty) {
                if (palette.size() == format::k_max_colours) return -1;
                keys_[slot] = colour;
                values_[slot] = static_cast<std::uint8_t>(palette.size());
                palette.push_back(colour);
                return values_[slot];
            }
            slot = (slot + 1) & (k_slots - 1);
        }
    }

private:
    static constexpr int k_bits = 10;
    static constexpr std::uint32_t k_slots = 1u << k_bits;
    static constexpr Rgb k_empty = 0xFFFFFFFFu;  // no colour value has its top byte set
    std::array<Rgb, k_slots> keys_{};
    std::array<std::uint8_t, k_slots> values_{};
};

// Direct-colour rows: the colour is assembled from blue, green, red bytes.
template <int Step>
bool index_direct_row(const std::uint8_t* p, int width, std::uint8_t* out, ColourTable& table,
                      std::vector<Rgb>& palette, Rgb& last, int& last_index) {
    for (int x = 0; x < width; ++x, p += Step) {
        const Rgb c = platform::rgb(p[2], p[1], p[0]);
        if (c != last) {
            const int i = table.find_or_add(c, palette);
            if (i < 0) return false;
            last = c;
            last_index = i;
        }
        out[x] = static_cast<std::uint8_t>(last_index);
    }
    return true;
}

}  // namespace

IndexStatus index_picture(const platform::Bitmap& bitmap, IndexedPicture& out) {
    out.width = bitmap.width();
    out.height = bitmap.height();
    out.palette.clear();
    out.palette.reserve(format::k_max_colours);
    const auto total = platform::checked_size(static_cast<std::size_t>(out.width), static_cast<std::size_t>(out.height));
    if (!total) return IndexStatus::out_of_memory;
    out.indices = platform::allocate_block(*total, false);
    if (!out.indices && *total > 0) return IndexStatus::out_of_memory;

    ColourTable table;
    Rgb last = platform::k_no_pixel;  // matches no colour, so the first pixel is looked up
    int last_index = 0;
    // For indexed bitmaps each colour-table entry is looked up once, on first use.
    std::array<int, 256> entry_index;
    entry_index.fill(-1);

    std::uint8_t* out_row = out.indices.data();
    for (int y = out.height - 1; y >= 0; --y, out_row += out.width) {
        const std::uint8_t* p = bitmap.row(y);
        switch (bitmap.format()) {
            case platform::PixelFormat::bgr24:
                if (!index_direct_row<3>(p, out.width, out_row, table, out.palette, last, last_index))
                    return IndexStatus::too_many_colours;
                break;
            case platform::PixelFormat::bgrx32:
                if (!index_direct_row<4>(p, out.width, out_row, table, out.palette, last, last_index))
                    return IndexStatus::too_many_colours;
                break;
            case platform::PixelFormat::indexed8:
                for (int x = 0; x < out.width; ++x) {
                    int& i = entry_index[p[x]];
                    if (i < 0) {
                        i = table.find_or_add(bitmap.colour_table()[p[x]], out.palette);
                        if (i < 0) return IndexStatus::too_many_colours;
                    }
                    out_row[x] = static_cast<std::uint8_t>(i);
                }
                break;
        }
    }
    return IndexStatus::ok;
}

}  // namespace converter
