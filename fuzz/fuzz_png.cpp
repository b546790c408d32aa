// The PNG decoder through its check and decode, as the decoder chain calls them.
#include <cstdint>

#include "converter/decoders/png.hpp"
#include "fuzz/fuzz_support.hpp"
#include "platform/bitmap.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::set_block_limit(fuzzing::k_max_block);
    fuzzing::MemoryFile file(data, size);
    if (!file.stream()) return 0;
    const int result = decoders::png::check(file.stream());
    if (result == 0) return 0;
    const int w = decoders::png::get_width();
    const int h = decoders::png::get_height();
    if (w < 1 || h < 1 || static_cast<std::uint64_t>(w) * h > fuzzing::k_max_pixels) return 0;
    auto bitmap = platform::Bitmap::create(
        w, h, result == 2 ? platform::PixelFormat::bgrx32 : platform::PixelFormat::bgr24);
    if (!bitmap) return 0;
    decoders::png::decode(bitmap.value().row(0), static_cast<int>(bitmap.value().row_step()));
    return 0;
}
