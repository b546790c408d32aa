// SPDX-License-Identifier: GPL-3.0-or-later
#include "palette/refine.hpp"

#include <new>
#include <span>
#include <vector>

#include "palette/bands.hpp"
#include "palette/mapping.hpp"
#include "palette/nearest.hpp"
#include "palette/pixels.hpp"

namespace palette {
namespace {

constexpr int k_refine_steps = 2;

using Sums = std::array<std::uint64_t, 4>;  // red, green, blue, pixels

// Each entry moved to the mean of the pixels summed for it over all bands
// (in whole levels, rounded); an entry without pixels, and the key's, stay.
void move_entries(const std::vector<Sums>& sums, std::size_t bands, const Mapping& m,
                  Quantized& q) {
    for (unsigned i = 0; i < q.count; ++i) {
        Sums total{};
        for (std::size_t b = 0; b < bands; ++b)
            for (std::size_t k = 0; k < total.size(); ++k) total[k] += sums[b * 256 + i][k];
        const std::uint64_t n = total[3];
        if (n == 0 || (m.key && static_cast<int>(i) == m.key_index)) continue;
        auto mean = [n](std::uint64_t sum) { return static_cast<int>((sum + n / 2) / n); };
        q.colours[i] = pack(mean(total[0]), mean(total[1]), mean(total[2]));
    }
}

// One step of k-means on the picture itself: each entry moves to the mean of
// the pixels nearest to it. The sums are whole numbers, so the step comes out
// the same however the bands are shared among threads.
bool refine(Pixels pixels, const Mapping& m, Quantized& q) {
    const std::size_t bands = static_cast<std::size_t>(band_count(pixels));
    std::vector<Sums> sums(bands * 256, Sums{});
    const std::size_t width = static_cast<std::size_t>(pixels.width);
    const bool all_done = for_each_band(pixels, [&] {
        return [&, nearest = Nearest(m.palette, m.key)](Rows rows) mutable {
            Sums* band = sums.data() + static_cast<std::size_t>(rows.first / k_band_rows) * 256;
            const std::uint32_t* p = pixels.data + static_cast<std::size_t>(rows.first) * width;
            const std::uint32_t* end = pixels.data + static_cast<std::size_t>(rows.end) * width;
            for (; p < end; ++p) {
                const Rgb c = *p & k_rgb;
                if (m.key && c == *m.key) continue;
                const int index = nearest.find(c);
                Sums& e = band[static_cast<std::size_t>(index)];
                e[0] += static_cast<std::uint64_t>(red(c));
                e[1] += static_cast<std::uint64_t>(green(c));
                e[2] += static_cast<std::uint64_t>(blue(c));
                ++e[3];
            }
        };
    });
    if (!all_done) return false;
    move_entries(sums, bands, m, q);
    return true;
}

base::Error no_memory_for_mapping() {
    return out_of_memory("not enough memory for mapping the picture onto its palette");
}

}  // namespace

base::Status map_reduced(Pixels pixels, Quantized& q, std::optional<Rgb> key, unsigned key_index,
                         std::uint8_t* indices) {
    try {
        const std::span<const Rgb> chosen(q.colours.data(), q.count);
        const Mapping m{chosen, key, static_cast<int>(key_index), indices};
        for (int step = 0; step < k_refine_steps; ++step)
            if (!refine(pixels, m, q)) return no_memory_for_mapping();
        const bool all_done = for_each_band(pixels, [&] {
            return [&, nearest = Nearest(chosen, key)](Rows rows) mutable {
                map_nearest(pixels, m, nearest, rows);
            };
        });
        if (!all_done) return no_memory_for_mapping();
    } catch (const std::bad_alloc&) {
        return no_memory_for_mapping();
    }
    return {};
}

}  // namespace palette
