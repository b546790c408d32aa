// SPDX-License-Identifier: GPL-3.0-or-later
#include "palette/recoloured.hpp"

#include <algorithm>

namespace palette {

void order_palette(Recoloured& r, int width, int height, std::optional<Rgb> key) {
    std::vector<Rgb> ordered;
    if (key) ordered.push_back(*key);
    std::array<bool, 256> seen{};     // bytes of the block met so far
    std::array<bool, 257> claimed{};  // indices of the ordered palette given to a byte
    // Entries whose byte has not turned up yet. At zero the scan can stop early; an entry no pixel
    // uses keeps it running to the top row.
    std::size_t left = r.palette.size();
    bool joined = false;
    const std::size_t w = static_cast<std::size_t>(width);
    for (int y = height - 1; y >= 0 && left > 0; --y) {
        const std::uint8_t* row = r.indices.data() + static_cast<std::size_t>(y) * w;
        for (std::size_t x = 0; x < w && left > 0; ++x) {
            const std::uint8_t b = row[x];
            if (seen[b]) continue;
            seen[b] = true;
            --left;
            // With a key, an entry of the key's colour finds it at index 0 and adds nothing.
            const auto at = std::find(ordered.begin(), ordered.end(), r.palette[b]);
            const auto index = static_cast<std::size_t>(at - ordered.begin());
            if (at == ordered.end()) ordered.push_back(r.palette[b]);
            // Two bytes have met on one index. With palette A, B, A and no key, bytes 0, 1, 2 met
            // in that order map to 0, 1, 0.
            joined = joined || claimed[index];
            claimed[index] = true;
            r.map[b] = static_cast<std::uint8_t>(index);
        }
    }
    r.palette = std::move(ordered);
    // Without a join the block keeps its bytes, and the map alone carries the new order.
    if (!joined) return;
    std::uint8_t* p = r.indices.data();
    for (std::size_t i = 0; i < r.indices.size(); ++i) p[i] = r.map[p[i]];
    // The block now holds final indices, so the map must become the identity or they would be
    // translated twice.
    for (std::size_t i = 0; i < r.map.size(); ++i) r.map[i] = static_cast<std::uint8_t>(i);
}

bool put_key_first(Rgb key, std::vector<Rgb>& palette, IndexMap& map) {
    const auto at = std::find(palette.begin(), palette.end(), key);
    if (at == palette.end()) {
        if (palette.size() >= 256) return false;
        palette.insert(palette.begin(), key);
        // The palette had at most 255 entries, so an index into it is at most 254 and the shift
        // cannot wrap.
        for (std::uint8_t& m : map) m = static_cast<std::uint8_t>(m + 1);
        return true;
    }
    const auto place = static_cast<std::uint8_t>(at - palette.begin());
    // Entries before the key move up one and later ones stay: with the key at 2, indices 0, 1, 2,
    // 3 become 1, 2, 0, 3.
    std::rotate(palette.begin(), at, at + 1);
    for (std::uint8_t& m : map) {
        if (m == place) {
            m = 0;
        } else if (m < place) {
            ++m;
        }
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> map_each_colour(std::span<const Rgb> colours,
                                                         std::span<const Rgb> palette, bool dither,
                                                         std::optional<Rgb> key) {
    if (colours.empty()) return std::nullopt;
    std::vector<std::uint32_t> row(colours.begin(), colours.end());
    std::vector<std::uint8_t> indices(row.size());
    // The colours pose as a picture one row high, so the ordinary mapping picks their indices.
    const Pixels pixels{row.data(), static_cast<int>(row.size()), 1};
    if (!map_to_indices(pixels, palette, false, key, indices.data())) return std::nullopt;
    for (std::size_t i = 0; dither && i < indices.size(); ++i) {
        if (palette[indices[i]] != colours[i]) return std::nullopt;
    }
    return indices;
}

}  // namespace palette
