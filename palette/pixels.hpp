// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the palette library: colour values taken apart and put together,
// and the tests every reduction and mapping makes of its picture first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "palette/palette.hpp"

namespace palette {

// 16384 × 16384: see max_pixels() in palette.hpp for what that costs.
// (libimagequant itself takes at most INT_MAX / 4 pixels.)
inline constexpr std::uint64_t k_max_pixels = std::uint64_t{16384} * 16384;

// Our values are R, G, B, 0 in memory; libimagequant reads the top byte as alpha.
inline constexpr std::uint32_t k_alpha = 0xFF000000u;
inline constexpr std::uint32_t k_rgb = 0x00FFFFFFu;

inline int red(Rgb c) { return static_cast<int>(c & 0xFF); }
inline int green(Rgb c) { return static_cast<int>((c >> 8) & 0xFF); }
inline int blue(Rgb c) { return static_cast<int>((c >> 16) & 0xFF); }
inline Rgb pack(int r, int g, int b) {
    return static_cast<Rgb>(r) | (static_cast<Rgb>(g) << 8) | (static_cast<Rgb>(b) << 16);
}

inline std::size_t pixel_count(Pixels pixels) {
    return static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height);
}

// Fails when the picture has no pixels or more than k_max_pixels.
base::Status check_picture(Pixels pixels);

// Whether the picture has more than `limit` (at most 256) distinct colours,
// the key colour counted whether a pixel has it or not; stops at the first
// colour past the limit.
bool has_more_colours_than(Pixels pixels, int limit, std::optional<Rgb> key = std::nullopt);

// One colour for the whole picture: its mean, the colour of least squared error.
void fill_with_mean(Pixels pixels);

// The one-line reason of a failure for want of memory.
inline base::Error out_of_memory(std::string message) {
    return base::make_error(base::ErrorKind::out_of_memory, std::move(message));
}

}  // namespace palette
