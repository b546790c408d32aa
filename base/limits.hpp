// SPDX-License-Identifier: GPL-3.0-or-later
// The size limits of the whole system and the checked arithmetic that guards
// every allocation, in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace base {

// A KPAL picture stores width and height as signed 16-bit numbers, so no
// picture wider or higher than this can be converted or shown.
inline constexpr int k_max_dimension = 32767;

// Largest file that is read into memory whole (decoders and loaders work from
// a copy of the file). Far above any picture of k_max_dimension squared.
inline constexpr std::uint64_t k_max_file_size = std::uint64_t{1} << 34;  // 16 GiB

// True when width and height are both 1 to k_max_dimension.
template <class T>
constexpr bool size_fits(T width, T height) {
    return width >= 1 && height >= 1 && width <= T(k_max_dimension) && height <= T(k_max_dimension);
}

// The one text that says a picture's size is outside the limits:
// "picture size 40000 x 2 is outside 1 to 32767".
std::string size_outside_limits(long long width, long long height);

// a * b, or nothing when the product does not fit in size_t.
constexpr std::optional<std::size_t> checked_mul(std::size_t a, std::size_t b) {
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) return std::nullopt;
    return a * b;
}

// a * b * c, or nothing when the product does not fit in size_t.
constexpr std::optional<std::size_t> checked_size(std::size_t a, std::size_t b, std::size_t c = 1) {
    const auto ab = checked_mul(a, b);
    if (!ab) return std::nullopt;
    return checked_mul(*ab, c);
}

// a + b, or nothing when the sum does not fit in size_t.
constexpr std::optional<std::size_t> checked_add(std::size_t a, std::size_t b) {
    if (b > std::numeric_limits<std::size_t>::max() - a) return std::nullopt;
    return a + b;
}

}  // namespace base
