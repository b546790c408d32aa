// SPDX-License-Identifier: GPL-3.0-or-later
#include "palette/mapping.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <string>
#include <vector>

#include "palette/pixels.hpp"

namespace palette {

void map_nearest(Pixels pixels, const Mapping& m, Nearest& nearest, Rows rows) {
    const std::size_t width = static_cast<std::size_t>(pixels.width);
    const std::size_t end = static_cast<std::size_t>(rows.end) * width;
    std::uint32_t previous = pixels.data[static_cast<std::size_t>(rows.first) * width] & k_rgb;
    int mapped = m.index_of(nearest, previous);
    for (std::size_t i = static_cast<std::size_t>(rows.first) * width; i < end; ++i) {
        const std::uint32_t c = pixels.data[i] & k_rgb;
        if (c != previous) {
            previous = c;
            mapped = m.index_of(nearest, c);
        }
        m.put(pixels, i, mapped);
    }
}

namespace {

// The error of one pixel, want - got per channel, spread to its neighbours:
// 7/16 ahead on this row, 3/16 behind, 5/16 below and 1/16 below ahead.
void spread(std::vector<int>& current, std::vector<int>& next, std::size_t cell,
            std::ptrdiff_t step, const std::array<int, 3>& want, const std::array<int, 3>& got) {
    const auto ahead = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(cell) + step);
    const auto behind = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(cell) - step);
    for (std::size_t ch = 0; ch < 3; ++ch) {
        const int e = want[ch] - got[ch];
        current[ahead + ch] += 7 * e;
        next[behind + ch] += 3 * e;
        next[cell + ch] += 5 * e;
        next[ahead + ch] += e;
    }
}

}  // namespace

void map_dithered(Pixels pixels, const Mapping& m, Nearest& nearest, Rows rows) {
    const std::size_t width = static_cast<std::size_t>(pixels.width);
    std::vector<int> current((width + 2) * 3, 0);
    std::vector<int> next((width + 2) * 3, 0);
    auto share = [](int sixteenths) { return (sixteenths + 8) >> 4; };
    for (int y = rows.first; y < rows.end; ++y) {
        std::uint32_t* row = pixels.data + static_cast<std::size_t>(y) * width;
        const bool forward = y % 2 == 0;
        const std::ptrdiff_t step = forward ? 3 : -3;
        std::fill(next.begin(), next.end(), 0);
        for (std::size_t k = 0; k < width; ++k) {
            const std::size_t x = forward ? k : width - 1 - k;
            const std::size_t cell = (x + 1) * 3;
            const std::size_t at = static_cast<std::size_t>(y) * width + x;
            const Rgb original = row[x] & k_rgb;
            if (m.key && original == *m.key) {
                m.put(pixels, at, m.key_index);
                continue;
            }
            const std::array<int, 3> levels = {red(original), green(original), blue(original)};
            std::array<int, 3> want{};
            for (int ch = 0; ch < 3; ++ch)
                want[ch] = std::clamp(levels[ch] + share(current[cell + ch]), 0, 255);
            const int index = nearest.find(pack(want[0], want[1], want[2]));
            const Rgb chosen = m.palette[static_cast<std::size_t>(index)];
            m.put(pixels, at, index);
            spread(current, next, cell, step, want, {red(chosen), green(chosen), blue(chosen)});
        }
        std::swap(current, next);
    }
}

base::Status map_to_palette(Pixels pixels, std::span<const Rgb> palette, bool dither,
                            std::optional<Rgb> key) {
    return map_to_indices(pixels, palette, dither, key, nullptr);
}

base::Status map_to_indices(Pixels pixels, std::span<const Rgb> palette, bool dither,
                            std::optional<Rgb> key, std::uint8_t* indices) {
    if (palette.empty() || palette.size() > 256) {
        return base::make_error(
            base::ErrorKind::malformed,
            "the palette must have 1 to 256 colours, not " + std::to_string(palette.size()));
    }
    const auto key_at = key ? std::find(palette.begin(), palette.end(), *key) : palette.end();
    if (key && key_at == palette.end())
        return base::make_error(base::ErrorKind::malformed, "the key colour is not in the palette");
    if (base::Status s = check_picture(pixels); !s) return s;
    const Mapping m{palette, key, static_cast<int>(key_at - palette.begin()), indices};
    try {
        Nearest nearest(palette, key);
        const Rows all{0, pixels.height};
        if (dither) {
            map_dithered(pixels, m, nearest, all);
        } else {
            map_nearest(pixels, m, nearest, all);
        }
    } catch (const std::bad_alloc&) {
        // The search tables and the two error rows are all allocated before any pixel changes.
        return out_of_memory("not enough memory for mapping the picture onto its palette");
    }
    return {};
}

}  // namespace palette
