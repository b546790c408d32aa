// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/tga_builder.hpp"

namespace testing_support {

// Assembles TGA files from a header and a ready body, and encodes single colours in the stored
// byte order so that bodies can be built from them. Values of several bytes go low byte first.
// Nothing checks that the header agrees with the body.
Bytes make_tga(const TgaHeader& h, const Bytes& body) {
    const std::uint8_t header[18] = {h.id_length,
                                     h.map_type,
                                     h.image_type,
                                     static_cast<std::uint8_t>(h.map_first),
                                     static_cast<std::uint8_t>(h.map_first >> 8),
                                     static_cast<std::uint8_t>(h.map_length),
                                     static_cast<std::uint8_t>(h.map_length >> 8),
                                     h.map_bits,
                                     0,
                                     0,
                                     0,
                                     0,
                                     static_cast<std::uint8_t>(h.width),
                                     static_cast<std::uint8_t>(h.width >> 8),
                                     static_cast<std::uint8_t>(h.height),
                                     static_cast<std::uint8_t>(h.height >> 8),
                                     h.depth,
                                     h.descriptor};
    // Map entries round up to whole bytes: id_length 4 with 2 entries of 15 bits gives 4 + 2 × 2 =
    // 8, so the body starts at 26. The map counts even when map_type is 0.
    const std::size_t extra = h.id_length + std::size_t{h.map_length} * ((h.map_bits + 7u) / 8u);
    // The filler first covers everything; the two loops then overwrite the header and the body,
    // leaving it only between them.
    Bytes out(sizeof header + extra + body.size(), 0xEE);
    for (std::size_t i = 0; i < sizeof header; ++i) out[i] = header[i];
    for (std::size_t i = 0; i < body.size(); ++i) out[sizeof header + extra + i] = body[i];
    return out;
}

Bytes tga_value(std::uint32_t rgb, int depth) {
    // rgb has red in its lowest byte. Pure red, 0x0000FF, becomes 31 << 10 = 0x7C00, or 0xFC00
    // with the top bit, stored as 00 FC.
    if (depth == 15 || depth == 16) {
        // 5 bits a channel, blue lowest; the top bit (attribute) set for 16 bits.
        const unsigned v = (depth == 16 ? 0x8000u : 0u) | (((rgb >> 3) & 0x1F) << 10) |
                           (((rgb >> 11) & 0x1F) << 5) | ((rgb >> 19) & 0x1F);
        return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    }
    // Depths other than 15 and 16 come here: 0x112233 is stored as 11 22 33, which is blue, green,
    // red.
    Bytes v = {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
               static_cast<std::uint8_t>(rgb)};
    if (depth == 32) v.push_back(0x80);
    return v;
}

}  // namespace testing_support
