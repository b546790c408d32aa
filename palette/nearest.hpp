// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the palette library: the nearest palette colour by squared RGB
// distance, ties to the lowest index.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "palette/palette.hpp"
#include "palette/pixels.hpp"

namespace palette {

// Colour space is cut into 32 × 32 × 32 cells of 8 levels a side. For a cell,
// the entry whose farthest point of the cell is nearest gives a bound, and
// only entries that come within that bound of the cell can be nearest for any
// colour in it: the cell's candidates, worked out on first use and kept in
// index order. A colour is then matched against its cell's few candidates,
// and a direct-mapped cache remembers recent answers.
//
// Entries of the key colour, when one is given, are left out, unless the
// palette holds nothing else. Making one allocates all it needs (std::bad_alloc
// when memory is short); find() allocates nothing.
class Nearest {
  public:
    explicit Nearest(std::span<const Rgb> palette, std::optional<Rgb> key = std::nullopt);

    // Inline: it is called for every pixel of a mapping.
    int find(Rgb colour) {
        const std::size_t slot = (colour * 0x9E3779B1u) >> (32 - k_cache_bits);
        if (cache_keys_[slot] == colour) return cache_values_[slot];
        const std::array<int, 3> c = {red(colour), green(colour), blue(colour)};
        const std::size_t cell =
            static_cast<std::size_t>(((c[0] >> 3) << 10) | ((c[1] >> 3) << 5) | (c[2] >> 3));
        if (cell_first_[cell] == k_unbuilt) build(cell);
        const std::uint8_t* candidate = candidates_.data() + cell_first_[cell];
        int best_index = candidate[0];
        int best_distance = distance(entries_[best_index], c);
        for (int i = 1; i < cell_count_[cell]; ++i) {
            const int d = distance(entries_[candidate[i]], c);
            if (d < best_distance) best_distance = d, best_index = candidate[i];
        }
        cache_keys_[slot] = colour;
        cache_values_[slot] = static_cast<std::uint8_t>(best_index);
        return best_index;
    }

  private:
    static constexpr std::size_t k_cells = 32 * 32 * 32;
    static constexpr std::uint32_t k_unbuilt = 0xFFFFFFFFu;
    static constexpr int k_cache_bits = 16;
    static constexpr std::size_t k_cache_slots = std::size_t{1} << k_cache_bits;
    static constexpr std::uint32_t k_empty = 0xFFFFFFFFu;  // no colour has bits 24-31 set

    static int distance(const std::array<int, 3>& a, const std::array<int, 3>& b) {
        const int dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
        return dr * dr + dg * dg + db * db;
    }

    // Works out the candidates of one cell.
    void build(std::size_t cell);

    std::vector<std::array<int, 3>> entries_;
    std::vector<bool> usable_;
    std::vector<std::uint32_t> cell_first_;  // into candidates_, or k_unbuilt
    std::vector<std::uint16_t> cell_count_;
    std::vector<std::uint8_t> candidates_;
    std::vector<std::uint32_t> cache_keys_;
    std::vector<std::uint8_t> cache_values_;
};

}  // namespace palette
