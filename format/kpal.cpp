// SPDX-License-Identifier: GPL-3.0-or-later
#include "format/kpal.hpp"

namespace format {

// Packs and unpacks the 16 header bytes with shifts, which makes them little-endian on any host,
// and works out how many palette entries a header stands for. No field is checked in either
// direction, so a wrong magic or a negative size passes through unchanged.
std::array<std::uint8_t, k_header_size> encode_header(const Header& header) {
    std::array<std::uint8_t, k_header_size> b{};
    const auto w = static_cast<std::uint16_t>(header.width);
    const auto h = static_cast<std::uint16_t>(header.height);
    b[0] = header.magic[0];
    b[1] = header.magic[1];
    b[2] = header.magic[2];
    b[3] = header.magic[3];
    b[4] = static_cast<std::uint8_t>(w);
    b[5] = static_cast<std::uint8_t>(w >> 8);
    b[6] = static_cast<std::uint8_t>(h);
    b[7] = static_cast<std::uint8_t>(h >> 8);
    b[8] = header.encoding;
    b[9] = static_cast<std::uint8_t>(header.data_offset);
    b[10] = static_cast<std::uint8_t>(header.data_offset >> 8);
    b[11] = static_cast<std::uint8_t>(header.data_size);
    b[12] = static_cast<std::uint8_t>(header.data_size >> 8);
    b[13] = static_cast<std::uint8_t>(header.data_size >> 16);
    b[14] = static_cast<std::uint8_t>(header.data_size >> 24);
    b[15] = header.colour_count;
    return b;
}

Header decode_header(std::span<const std::uint8_t, k_header_size> b) {
    Header h;
    h.magic = {b[0], b[1], b[2], b[3]};
    // The cast brings the sign back: bytes FE FF make 65534, which becomes -2.
    h.width = static_cast<std::int16_t>(b[4] | (b[5] << 8));
    h.height = static_cast<std::int16_t>(b[6] | (b[7] << 8));
    h.encoding = b[8];
    h.data_offset = static_cast<std::uint16_t>(b[9] | (b[10] << 8));
    // Each byte is widened to 32 unsigned bits first, as a top byte of 128 or more would reach the
    // sign bit of an int.
    h.data_size = std::uint32_t{b[11]} | (std::uint32_t{b[12]} << 8) |
                  (std::uint32_t{b[13]} << 16) | (std::uint32_t{b[14]} << 24);
    h.colour_count = b[15];
    return h;
}

int palette_entries(const Header& header) {
    if (header.colour_count != 0) return header.colour_count;
    if (header.data_offset <= k_header_size) return 0;
    // A stored count of 0 leaves the offset to decide: 784 gives 256 entries, and 20 gives 1, the
    // odd byte being dropped.
    const int fit = (header.data_offset - static_cast<int>(k_header_size)) / 3;
    return fit < k_max_colours ? fit : k_max_colours;
}

}  // namespace format
