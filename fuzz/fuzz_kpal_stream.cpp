// SPDX-License-Identifier: MIT
// libkpal's streaming decoder, fed the file in pieces of sizes the first byte
// chooses, with a row buffer of exactly one row: it must hand out the rows in
// file order and end as the whole-file decoder does, pixel for pixel.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format/kpal.h"

namespace {

constexpr std::uint64_t k_max_pixels = 1u << 20;

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::uint32_t seed = data[0] * 2654435761u + 1;
    ++data;
    --size;
    kpal_info info;
    const kpal_status head = kpal_read_header(data, size, &info);
    std::uint64_t pixels = 0;
    std::vector<unsigned char> whole;
    kpal_status expected = head;
    if (head == KPAL_OK) {
        pixels = static_cast<std::uint64_t>(info.width) * info.height;
        if (pixels > k_max_pixels) return 0;
        whole.resize(pixels);
        expected = kpal_decode(data, size, &info, whole.data(), whole.size());
    }

    kpal_stream s;
    kpal_stream_init(&s);
    std::vector<unsigned char> row;  // exactly one row, so that ASan sees a write beyond it
    std::size_t at = 0;
    int next_y = -1;
    bool header_seen = false;
    kpal_status status;
    for (;;) {
        std::size_t used = 0;
        if (at < size) {
            seed = seed * 1103515245u + 12345u;
            const std::size_t piece = 1 + (seed >> 16) % 64;
            const std::size_t n = size - at < piece ? size - at : piece;
            status = kpal_stream_feed(&s, data + at, n, &used, row.data(), row.size());
            require(used <= n);
            at += used;
        } else {
            status = kpal_stream_end(&s, row.data(), row.size());
        }
        if (status == KPAL_HEADER) {
            require(!header_seen);
            header_seen = true;
            if (s.info.width > 0 && s.info.height > 0)
                row.assign(static_cast<std::size_t>(s.info.width), 0xEE);
            next_y = s.info.height - 1;
        } else if (status == KPAL_ROW) {
            require(s.y == next_y && s.y >= 0);
            require(std::memcmp(row.data(), &whole[static_cast<std::size_t>(s.y) * s.info.width],
                                row.size()) == 0);
            --next_y;
        } else if (status != KPAL_NEED_DATA) {
            break;
        }
    }
    require(status == expected);
    if (status == KPAL_OK) require(next_y == -1 && s.info.decoded == pixels);
    if (status == KPAL_NOT_ENOUGH_DATA) {
        require(s.info.decoded == info.decoded);
        require(s.y == next_y && s.x >= 0 && s.x < s.info.width);
        require(std::memcmp(row.data(), &whole[static_cast<std::size_t>(s.y) * s.info.width],
                            static_cast<std::size_t>(s.x)) == 0);
    }
    return 0;
}
