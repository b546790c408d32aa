// SPDX-License-Identifier: GPL-3.0-or-later
#include "palette/pixels.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace palette {

// Checks a picture's size and makes the plain passes over its pixels: testing whether it has more
// than a given number of colours, and painting it with its mean. check_picture has to succeed
// first, because the passes use the data pointer and pixel count without testing them.
std::uint64_t max_pixels() { return k_max_pixels; }

base::Status check_picture(Pixels pixels) {
    if (!pixels.data || pixels.width < 1 || pixels.height < 1)
        return base::make_error(base::ErrorKind::malformed, "the picture has no pixels");
    // Widened before multiplying, since the product of two large ints would overflow int.
    const std::uint64_t count =
        static_cast<std::uint64_t>(pixels.width) * static_cast<std::uint64_t>(pixels.height);
    if (count > k_max_pixels) {
        return base::make_error(base::ErrorKind::too_large,
                                "the picture of " + std::to_string(pixels.width) + " x " +
                                    std::to_string(pixels.height) +
                                    " pixels is too large for colour reduction (at most " +
                                    std::to_string(k_max_pixels) + " pixels)");
    }
    return {};
}

// The limit must stay below the 1024 slots, or a full table would leave the probe loop without an
// end.
bool has_more_colours_than(Pixels pixels, int limit, std::optional<Rgb> key) {
    constexpr std::size_t k_slots = 1024;  // over twice 257: probe runs stay short
    // An Rgb value has bits 24-31 zero, so all ones cannot be a colour.
    constexpr std::uint32_t k_empty = 0xFFFFFFFFu;
    std::array<std::uint32_t, k_slots> slots;
    slots.fill(k_empty);
    int seen = 0;
    if (key) {
        // The top 10 bits of the product index the 1024 slots. The key counts as seen even if no
        // pixel has it.
        slots[(*key * 0x9E3779B1u) >> 22] = *key;
        seen = 1;
    }
    std::uint32_t previous = k_empty;
    const std::size_t count = pixel_count(pixels);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t c = pixels.data[i] & k_rgb;
        // Runs of one colour skip the table.
        if (c == previous) continue;
        previous = c;
        std::size_t slot = (c * 0x9E3779B1u) >> 22;
        while (slots[slot] != k_empty && slots[slot] != c) slot = (slot + 1) % k_slots;
        if (slots[slot] == c) continue;
        // Returns before storing, so the table never holds more than limit colours.
        if (++seen > limit) return true;
        slots[slot] = c;
    }
    return false;
}

void fill_with_mean(Pixels pixels) {
    const std::size_t count = pixel_count(pixels);
    std::uint64_t sum[3] = {};
    for (std::size_t i = 0; i < count; ++i) {
        const Rgb c = pixels.data[i];
        sum[0] += static_cast<std::uint64_t>(red(c));
        sum[1] += static_cast<std::uint64_t>(green(c));
        sum[2] += static_cast<std::uint64_t>(blue(c));
    }
    // Adding half the count rounds to nearest: a sum of 3 over 2 pixels gives 2, not 1.
    auto mean = [count](std::uint64_t s) { return static_cast<int>((s + count / 2) / count); };
    std::fill_n(pixels.data, count, pack(mean(sum[0]), mean(sum[1]), mean(sum[2])));
}

}  // namespace palette
