// SPDX-License-Identifier: GPL-3.0-or-later
// The KPAL format for the programs: C++ names over libkpal (kpal.h), which
// holds the format's one implementation and describes its bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bitmap.hpp"
#include "base/limits.hpp"
#include "format/kpal.h"

namespace format {

using base::Rgb;  // red bits 0-7, green 8-15, blue 16-23

static_assert(KPAL_MAGIC_SIZE == 4);
inline constexpr std::array<std::uint8_t, KPAL_MAGIC_SIZE> k_magic = {
    static_cast<std::uint8_t>(KPAL_MAGIC[0]), static_cast<std::uint8_t>(KPAL_MAGIC[1]),
    static_cast<std::uint8_t>(KPAL_MAGIC[2]), static_cast<std::uint8_t>(KPAL_MAGIC[3])};
inline constexpr std::size_t k_header_size = KPAL_HEADER_SIZE;
inline constexpr int k_max_colours = KPAL_MAX_COLOURS;
inline constexpr int k_max_run = KPAL_MAX_RUN;
using base::k_max_dimension;
static_assert(k_max_dimension == KPAL_MAX_DIMENSION);

enum Encoding : std::uint8_t { k_raw = KPAL_ENCODING_RAW, k_run_length = KPAL_ENCODING_RUN_LENGTH };

struct Header {
    std::array<std::uint8_t, 4> magic = k_magic;
    std::int16_t width = 0;
    std::int16_t height = 0;
    std::uint8_t encoding = k_raw;
    std::uint16_t data_offset = 0;
    std::uint32_t data_size = 0;
    std::uint8_t colour_count = 0;
};

std::array<std::uint8_t, k_header_size> encode_header(const Header& header);
Header decode_header(std::span<const std::uint8_t, k_header_size> bytes);
Header header_of(const kpal_header& header);

inline bool has_magic(const Header& header) { return header.magic == k_magic; }

// The three palette bytes of a colour, and the colour of three palette bytes.
inline std::array<std::uint8_t, 3> palette_bytes(Rgb colour) {
    return {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
            static_cast<std::uint8_t>(colour >> 16)};
}
inline Rgb palette_colour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return Rgb{red} | (Rgb{green} << 8) | (Rgb{blue} << 16);
}

}  // namespace format
