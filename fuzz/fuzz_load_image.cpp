// The whole load by signature: bitmap loader, icon loader, then the decoder chain.
#include <cstdint>

#include "converter/conversion.hpp"
#include "converter/imageload/image.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool registered = (converter::register_decoders(), true);
    (void)registered;
    platform::set_block_limit(fuzzing::k_max_block);
    fuzzing::MemoryFile file(data, size);
    if (!imageload::load_image(0, file.path())) return 0;
    const int w = imageload::image_width(0);
    const int h = imageload::image_height(0);
    imageload::start_drawing(imageload::image_drawing_target(0));
    std::uint32_t sum = 0;
    for (int y = 0; y < h && y < 64; ++y)
        for (int x = 0; x < w && x < 64; ++x) sum += imageload::read_pixel(x, y);
    imageload::stop_drawing();
    imageload::free_image(0);
    return sum == 0xFFFFFFFF ? 1 : 0;
}
