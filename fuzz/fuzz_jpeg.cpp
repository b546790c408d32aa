// The JPEG decoder through its check and decode, as the decoder chain calls them.
#include <cstdint>

#include "converter/decoders/jpeg.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::run_decoder({decoders::jpeg::check, decoders::jpeg::decode, decoders::jpeg::get_width, decoders::jpeg::get_height},
                         data, size);
    return 0;
}
