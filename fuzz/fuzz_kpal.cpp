// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer's decoding of a KPAL file.
#include <cstdint>

#include "format-cpp/reader.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= 8) {
        const int w = static_cast<std::int16_t>(data[4] | (data[5] << 8));
        const int h = static_cast<std::int16_t>(data[6] | (data[7] << 8));
        if (w > 0 && h > 0 && static_cast<std::uint64_t>(w) * h > fuzzing::k_max_pixels / 4)
            return 0;
    }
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
