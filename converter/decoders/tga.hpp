// The TGA image decoder of the decoder chain.
#pragma once

#include <cstdint>
#include <cstdio>

namespace decoders::tga {

// The decoder's four operations (see imageload::Decoder).
int check(std::FILE* file);
void decode(std::uint8_t* pixels, int stride);
int get_width();
int get_height();

}  // namespace decoders::tga

namespace decoders {

// Puts the TGA decoder into the decoder chain on the first call; later calls do nothing.
void register_tga_decoder();

}  // namespace decoders
