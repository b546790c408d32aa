#include "converter/decoders/tga.hpp"

#include "converter/imageload/decoder_chain.hpp"

namespace decoders::tga {

int check(std::FILE*) { return 0; }
void decode(std::uint8_t*, int) {}
int get_width() { return 0; }
int get_height() { return 0; }

}  // namespace decoders::tga

namespace decoders {

void register_tga_decoder() {
    static bool registered = false;
    if (registered) return;
    registered = imageload::register_decoder({tga::check, tga::decode, tga::get_width, tga::get_height});
}

}  // namespace decoders
