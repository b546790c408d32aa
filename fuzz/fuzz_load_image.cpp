// SPDX-License-Identifier: GPL-3.0-or-later
// The whole load by content: the table of decoders from the first bytes on.
#include <cstdint>

#include "decoders/load.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::set_block_limit(fuzzing::k_max_block);
    decoders::MemorySource source({data, size});
    decoders::BitmapSink sink;
    base::Warnings warnings;
    if (!decoders::load_picture(source, sink, warnings)) return 0;
    const base::Bitmap& bitmap = sink.picture();
    std::uint32_t sum = 0;
    for (int y = 0; y < bitmap.height() && y < 64; ++y)
        for (int x = 0; x < bitmap.width() && x < 64; ++x) sum += bitmap.pixel(x, y);
    return sum == 0xFFFFFFFF ? 1 : 0;
}
