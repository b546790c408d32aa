// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer's decoding of a KPAL file, and libkpal's pull reader, fed in
// pieces of sizes the bytes choose, against the whole-file decoder: the same
// status, palette and pixels; and a read function that fails is never taken
// for a file cut short.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format-cpp/reader.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// The file handed over in pieces, failing once `fail_after` bytes are given.
struct Pieces {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
    std::size_t fail_after;
    std::uint32_t seed;
    bool over;  // 0 or a failure given: never to be asked again
};

std::ptrdiff_t read_pieces(void* user, void* buffer, std::size_t size) {
    Pieces& p = *static_cast<Pieces*>(user);
    require(!p.over && size > 0 && size <= KPAL_READ_BLOCK_SIZE);
    if (p.at >= p.fail_after) {
        p.over = true;
        return -1;
    }
    p.seed = p.seed * 1103515245u + 12345u;
    std::size_t n = 1 + (p.seed >> 16) % 64;
    n = std::min({n, size, p.size - p.at, p.fail_after - p.at});
    std::memcpy(buffer, p.data + p.at, n);
    p.at += n;
    p.over = n == 0;
    return static_cast<std::ptrdiff_t>(n);
}

void check_pull_reader(const std::uint8_t* data, std::size_t size) {
    kpal_info info;
    const kpal_status head = kpal_read_header(data, size, &info);
    std::vector<unsigned char> want, got;
    kpal_status expected = head;
    if (head == KPAL_OK) {
        const std::size_t pixels = static_cast<std::size_t>(info.width) * info.height;
        want.resize(pixels);
        got.assign(pixels, 0xEE);
        expected = kpal_decode(data, size, &info, want.data(), want.size());
    }
    const std::uint32_t seed = static_cast<std::uint32_t>(size) * 2654435761u;
    Pieces whole{data, size, 0, SIZE_MAX, seed, false};
    kpal_reader reader;
    kpal_reader_init(&reader, read_pieces, &whole);
    require(kpal_reader_picture(&reader, got.data(), got.size(), KPAL_TOP_ROW_FIRST) == expected);
    if (expected == KPAL_OK || expected == KPAL_NOT_ENOUGH_DATA) {
        require(reader.stream.info.decoded == info.decoded);
        require(std::memcmp(reader.stream.info.palette, info.palette, sizeof info.palette) == 0);
        // kpal_decode's pixels as far as the data go, 0 to the end of that
        // row, and above it what was there.
        const std::size_t w = static_cast<std::size_t>(info.width);
        const std::size_t row_end = (info.decoded + w - 1) / w * w;
        for (std::size_t i = 0; i < got.size(); ++i) {  // i in file order
            const std::size_t at = (static_cast<std::size_t>(info.height) - 1 - i / w) * w + i % w;
            require(got[at] == (i < info.decoded ? want[at] : i < row_end ? 0 : 0xEE));
        }
    }
    // Failing where the file would go on or end: a read error, or what the
    // bytes before gave when they were enough, but never a short ending.
    Pieces failing{data, size, 0, seed % (size + 1), seed, false};
    kpal_reader_init(&reader, read_pieces, &failing);
    const kpal_status status =
        kpal_reader_picture(&reader, got.data(), got.size(), KPAL_BOTTOM_ROW_FIRST);
    require(status == KPAL_READ_ERROR || (status == expected && status != KPAL_NOT_ENOUGH_DATA));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= 8) {
        const int w = static_cast<std::int16_t>(data[4] | (data[5] << 8));
        const int h = static_cast<std::int16_t>(data[6] | (data[7] << 8));
        if (w > 0 && h > 0 && static_cast<std::uint64_t>(w) * h > fuzzing::k_max_pixels / 4)
            return 0;
    }
    check_pull_reader(data, size);
    format::MemorySource source({data, size});
    format::Picture picture;
    const format::ReadStatus status = format::read_kpal(source, picture);
    if (status == format::ReadStatus::ok || status == format::ReadStatus::not_enough_data) {
        // Touch every decoded pixel the way the window does.
        std::uint32_t sum = 0;
        const base::IndexedPicture view = picture.view();
        for (int y = 0; y < view.height; ++y)
            for (int x = 0; x < view.width; ++x) sum += view.colour(x, y);
        if (sum == 0xFFFFFFFF) return 1;
    }
    return 0;
}
