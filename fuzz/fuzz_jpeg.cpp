// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG decoder through its check and decode, as the decoder chain calls them.
#include <cstdint>

#include "decoders/jpeg.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::run_decoder(decoders::jpeg::sniff, decoders::jpeg::make_decoder, data, size);
    return 0;
}
