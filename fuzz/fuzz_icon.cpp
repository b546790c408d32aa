// The icon file loader on arbitrary bytes.
#include <cstdint>

#include "fuzz/fuzz_support.hpp"
#include "platform/icon_loader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::set_block_limit(fuzzing::k_max_block);
    auto bitmap = platform::decode_icon_file(fuzzing::file_data(data, size));
    if (!bitmap) return 0;
    const platform::Bitmap& b = bitmap.value();
    std::uint32_t sum = 0;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) sum += b.pixel(x, y);
    return sum == 0xFFFFFFFF ? 1 : 0;
}
