// SPDX-License-Identifier: GPL-3.0-or-later
// The GIF decoder through its check and decode, as the decoder chain calls
// them: the first frame as a picture, and every frame of an animation.
#include <cstdint>

#include "decoders/gif.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::run_decoder(decoders::gif::sniff, decoders::gif::make_decoder, data, size);
    fuzzing::run_decoder(decoders::gif::sniff, decoders::gif::make_decoder, data, size, true);
    return 0;
}
