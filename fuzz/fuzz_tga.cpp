// SPDX-License-Identifier: GPL-3.0-or-later
// The TGA decoder through its check and decode, as the decoder chain calls them.
#include <cstdint>

#include "decoders/tga.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::run_decoder(decoders::tga::sniff, decoders::tga::make_decoder, data, size);
    return 0;
}
