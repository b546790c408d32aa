#include "converter/decoders/png.hpp"

#include "converter/imageload/decoder_chain.hpp"

namespace decoders::png {

int check(std::FILE*) { return 0; }
void decode(std::uint8_t*, int) {}
int get_width() { return 0; }
int get_height() { return 0; }

}  // namespace decoders::png

namespace decoders {

void register_png_decoder() {
    static bool registered = false;
    if (registered) return;
    registered = imageload::register_decoder({png::check, png::decode, png::get_width, png::get_height});
}

}  // namespace decoders
