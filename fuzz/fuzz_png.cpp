// SPDX-License-Identifier: GPL-3.0-or-later
// The PNG decoder through its check and decode, as the decoder chain calls them.
#include <cstdint>

#include "decoders/png.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::run_decoder(decoders::png::sniff, decoders::png::make_decoder, data, size);
    return 0;
}
