#include "tests/support/bmp_builder.hpp"

namespace testing_support {
namespace {

void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

Bytes headers(int width, int height, int bits, int colours, std::size_t image_size, bool top_down) {
    Bytes b;
    const std::uint32_t offset = 14 + 40 + 4 * colours;
    b.push_back('B');
    b.push_back('M');
    put32(b, static_cast<std::uint32_t>(offset + image_size));
    put32(b, 0);
    put32(b, offset);
    put32(b, 40);
    put32(b, static_cast<std::uint32_t>(width));
    put32(b, static_cast<std::uint32_t>(top_down ? -height : height));
    put16(b, 1);
    put16(b, static_cast<unsigned>(bits));
    put32(b, 0);  // BI_RGB
    put32(b, static_cast<std::uint32_t>(image_size));
    put32(b, 2835);
    put32(b, 2835);
    put32(b, static_cast<std::uint32_t>(colours));
    put32(b, 0);
    return b;
}

}  // namespace

Bytes make_bmp24(int width, int height, const std::vector<Rgb>& pixels, bool top_down) {
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    Bytes b = headers(width, height, 24, 0, stride * height, top_down);
    for (int i = 0; i < height; ++i) {
        const int y = top_down ? i : height - 1 - i;
        std::size_t n = 0;
        for (int x = 0; x < width; ++x, n += 3) {
            const Rgb c = pixels[static_cast<std::size_t>(y) * width + x];
            b.push_back(static_cast<std::uint8_t>(c >> 16));
            b.push_back(static_cast<std::uint8_t>(c >> 8));
            b.push_back(static_cast<std::uint8_t>(c));
        }
        for (; n < stride; ++n) b.push_back(0);
    }
    return b;
}

Bytes make_bmp8(int width, int height, const std::vector<std::uint8_t>& indices,
                const std::vector<Rgb>& palette, bool top_down) {
    const std::size_t stride = (static_cast<std::size_t>(width) + 3) & ~std::size_t{3};
    Bytes b = headers(width, height, 8, static_cast<int>(palette.size()), stride * height, top_down);
    for (Rgb c : palette) {
        b.push_back(static_cast<std::uint8_t>(c >> 16));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(0);
    }
    for (int i = 0; i < height; ++i) {
        const int y = top_down ? i : height - 1 - i;
        std::size_t n = 0;
        for (int x = 0; x < width; ++x, ++n) b.push_back(indices[static_cast<std::size_t>(y) * width + x]);
        for (; n < stride; ++n) b.push_back(0);
    }
    return b;
}

}  // namespace testing_support
