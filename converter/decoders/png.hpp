// The PNG image decoder of the decoder chain.
#pragma once

#include <cstdint>
#include <cstdio>

namespace decoders::png {

// The decoder's four operations (see imageload::Decoder).
int check(std::FILE* file);
void decode(std::uint8_t* pixels, int stride);
int get_width();
int get_height();

}  // namespace decoders::png

namespace decoders {

// Puts the PNG decoder into the decoder chain on the first call; later calls do nothing.
void register_png_decoder();

}  // namespace decoders
