// SPDX-License-Identifier: GPL-3.0-or-later
// The bmp file loader on arbitrary bytes.
#include <cstdint>

#include "decoders/bmp.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::set_block_limit(fuzzing::k_max_block);
    auto bitmap = decoders::bmp::decode_file(fuzzing::file_data(data, size));
    return bitmap && fuzzing::touch_pixels(bitmap.value()) == 0xFFFFFFFF ? 1 : 0;
}
