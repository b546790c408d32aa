// The size limits of the whole system, in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform {

// A KPAL picture stores width and height as signed 16-bit numbers, so no
// picture wider or higher than this can be converted or shown.
inline constexpr int k_max_dimension = 32767;

// Largest file that is read into memory whole (decoders and loaders work from
// a copy of the file). Far above any picture of k_max_dimension squared.
inline constexpr std::uint64_t k_max_file_size = std::uint64_t{1} << 34;  // 16 GiB

// a * b * c, or nothing when the product does not fit in size_t.
inline std::optional<std::size_t> checked_size(std::size_t a, std::size_t b, std::size_t c = 1) {
    std::size_t ab = 0;
    std::size_t abc = 0;
    if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc)) return std::nullopt;
    return abc;
}

}  // namespace platform
