#include "converter/decoders/jpeg.hpp"

#include "converter/imageload/decoder_chain.hpp"

namespace decoders::jpeg {

int check(std::FILE*) { return 0; }
void decode(std::uint8_t*, int) {}
int get_width() { return 0; }
int get_height() { return 0; }

}  // namespace decoders::jpeg

namespace decoders {

void register_jpeg_decoder() {
    static bool registered = false;
    if (registered) return;
    registered = imageload::register_decoder({jpeg::check, jpeg::decode, jpeg::get_width, jpeg::get_height});
}

}  // namespace decoders
