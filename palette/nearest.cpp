// SPDX-License-Identifier: GPL-3.0-or-later
#include "palette/nearest.hpp"

#include <algorithm>

namespace palette {

Nearest::Nearest(std::span<const Rgb> palette, std::optional<Rgb> key)
    : cell_first_(k_cells, k_unbuilt),
      cell_count_(k_cells, 0),
      cache_keys_(k_cache_slots, k_empty),
      cache_values_(k_cache_slots) {
    const bool only_key =
        key && std::all_of(palette.begin(), palette.end(), [&](Rgb c) { return c == *key; });
    for (const Rgb c : palette) {
        entries_.push_back({red(c), green(c), blue(c)});
        usable_.push_back(!key || only_key || c != *key);
    }
    // Room for every cell's candidates at once: cells built while the
    // picture is mapped never allocate (untouched pages cost nothing).
    candidates_.reserve(k_cells * entries_.size());
}

void Nearest::build(std::size_t cell) {
    const std::array<int, 3> low = {static_cast<int>(cell >> 10) << 3,
                                    static_cast<int>((cell >> 5) & 31) << 3,
                                    static_cast<int>(cell & 31) << 3};
    std::array<int, 256> nearest_point{};
    int bound = 1 << 30;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (!usable_[i]) continue;
        int near = 0, far = 0;
        for (int ch = 0; ch < 3; ++ch) {
            const int v = entries_[i][ch], lo = low[ch], hi = low[ch] + 7;
            const int inside = std::clamp(v, lo, hi) - v;
            const int outer = std::max(v - lo, hi - v);
            near += inside * inside;
            far += outer * outer;
        }
        nearest_point[i] = near;
        bound = std::min(bound, far);
    }
    // Within the bound, not below it: an entry that only ties must stay, for the lower index.
    cell_first_[cell] = static_cast<std::uint32_t>(candidates_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (usable_[i] && nearest_point[i] <= bound)
            candidates_.push_back(static_cast<std::uint8_t>(i));
    }
    cell_count_[cell] = static_cast<std::uint16_t>(candidates_.size() - cell_first_[cell]);
}

}  // namespace palette
