// SPDX-License-Identifier: GPL-3.0-or-later
// The icon file loader on arbitrary bytes.
#include <cstdint>

#include "decoders/ico.hpp"
#include "decoders/png.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::set_block_limit(fuzzing::k_max_block);
    // Icon entries may hold whole PNG images, hence the PNG reader passed in.
    auto bitmap = decoders::ico::decode_file(fuzzing::file_data(data, size),
                                             decoders::png::embedded_reader());
    // A failed load returns 0 without reaching value(); comparing the result gives the pixel reads
    // a use.
    return bitmap && fuzzing::touch_pixels(bitmap.value()) == 0xFFFFFFFF ? 1 : 0;
}
