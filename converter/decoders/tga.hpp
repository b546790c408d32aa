// The TGA decoder: uncompressed (type 2) and run-length (type 10) true-colour
// pictures of 16, 24 and 32 bits, any origin.
#pragma once

#include <memory>

#include "converter/decoders/decoder.hpp"

namespace decoders::tga {

std::unique_ptr<Decoder> make_tga_decoder();

}  // namespace decoders::tga
