// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/bmp_builder.hpp"

namespace testing_support {

// Bits above the low 16 are dropped, so 0x1234 and 0x51234 both append 34 12.
void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// The low half goes first, which keeps all four bytes little-endian.
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

namespace {

// Writes the file header and the 40-byte info header only. The caller must append exactly
// `colours` four-byte table entries and then image_size bytes of rows, or the offset and sizes
// stored here will not match the file.
Bytes headers(int width, int height, int bits, int colours, std::size_t image_size, bool top_down) {
    Bytes b;
    // With 256 colours the pixel data start at 14 + 40 + 1024 = 1078.
    const std::uint32_t offset = 14 + 40 + 4 * colours;
    b.push_back('B');
    b.push_back('M');
    put32(b, static_cast<std::uint32_t>(offset + image_size));
    put32(b, 0);
    put32(b, offset);
    put32(b, 40);
    put32(b, static_cast<std::uint32_t>(width));
    // A negative height marks top-down rows. The cast keeps its two's complement bits, so -2 is
    // stored as FE FF FF FF.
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
    // Rounds the row up to a multiple of 4 bytes: a width of 5 gives 15 bytes of colour and a
    // stride of 16.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    Bytes b = headers(width, height, 24, 0, stride * height, top_down);
    for (int i = 0; i < height; ++i) {
        // The first stored row is the bottom one unless top_down, so i = 0 picks y = height - 1.
        const int y = top_down ? i : height - 1 - i;
        std::size_t n = 0;
        for (int x = 0; x < width; ++x, n += 3) {
            const Rgb c = pixels[static_cast<std::size_t>(y) * width + x];
            // Bitmaps store blue, green, red, while Rgb keeps red in its low bits, hence the
            // highest byte first.
            b.push_back(static_cast<std::uint8_t>(c >> 16));
            b.push_back(static_cast<std::uint8_t>(c >> 8));
            b.push_back(static_cast<std::uint8_t>(c));
        }
        // n still holds the bytes written for this row, so only the padding is added.
        for (; n < stride; ++n) b.push_back(0);
    }
    return b;
}

Bytes make_bmp8(int width, int height, const std::vector<std::uint8_t>& indices,
                const std::vector<Rgb>& palette, bool top_down) {
    const std::size_t stride = (static_cast<std::size_t>(width) + 3) & ~std::size_t{3};
    Bytes b =
        headers(width, height, 8, static_cast<int>(palette.size()), stride * height, top_down);
    // The table has to come straight after the headers, whose offset already counts it. Each entry
    // is blue, green, red and a zero byte.
    for (Rgb c : palette) {
        b.push_back(static_cast<std::uint8_t>(c >> 16));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(0);
    }
    for (int i = 0; i < height; ++i) {
        const int y = top_down ? i : height - 1 - i;
        std::size_t n = 0;
        for (int x = 0; x < width; ++x, ++n)
            b.push_back(indices[static_cast<std::size_t>(y) * width + x]);
        for (; n < stride; ++n) b.push_back(0);
    }
    return b;
}

Bytes make_dib(const DibLayout& layout) {
    Bytes b;
    put32(b, layout.header_size);
    // The 12-byte header has 16-bit dimensions; the other kinds use 32 bits.
    if (layout.header_size == 12) {
        put16(b, static_cast<unsigned>(layout.width));
        put16(b, static_cast<unsigned>(layout.height));
    } else {
        put32(b, static_cast<std::uint32_t>(layout.width));
        put32(b, static_cast<std::uint32_t>(layout.height));
    }
    put16(b, 1);
    put16(b, layout.bits);
    // A 16-byte header ends after the bit count, so these fields are left out for it.
    if (layout.header_size >= 40) {
        put32(b, layout.compression);
        put32(b, static_cast<std::uint32_t>(layout.pixels.size()));
        put32(b, 2835);
        put32(b, 2835);
        put32(b, layout.colours_used);
        put32(b, 0);
    }
    // Size 64 is excluded because that header kind has other fields where the masks would be.
    // Whatever the header still lacks after this step is filled with zeros up to header_size.
    const bool masks_inside = layout.header_size >= 52 && layout.header_size != 64;
    if (masks_inside) {
        // A 52-byte header has room for three masks, larger ones for a fourth. Masks not given
        // become 0 and surplus ones are not written.
        const std::size_t in_header = layout.header_size >= 56 ? 4 : 3;
        for (std::size_t i = 0; i < in_header; ++i)
            put32(b, i < layout.masks.size() ? layout.masks[i] : 0);
    }
    while (b.size() < layout.header_size) b.push_back(0);
    // Masks outside the header are written whatever the compression field says, so a test can
    // combine the two freely.
    if (!masks_inside) {
        for (std::uint32_t m : layout.masks) put32(b, m);
    }
    for (Rgb c : layout.palette) {
        b.push_back(static_cast<std::uint8_t>(c >> 16));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
        b.push_back(static_cast<std::uint8_t>(c));
        // Table entries take three bytes after a 12-byte header and four after the others.
        if (layout.header_size != 12) b.push_back(0);
    }
    b.insert(b.end(), layout.pixels.begin(), layout.pixels.end());
    return b;
}

Bytes make_bmp(const DibLayout& layout, std::optional<std::uint32_t> pixels_at) {
    Bytes dib = make_dib(layout);
    // The pixels are the tail of the DIB, so taking their length away gives the end of the table:
    // 54 for a 40-byte header without masks or palette.
    const std::size_t table_end = 14 + dib.size() - layout.pixels.size();
    const std::uint32_t offset = pixels_at ? *pixels_at : static_cast<std::uint32_t>(table_end);
    // Only a later offset needs filler: 70 against a table end of 54 inserts 16 zeros before the
    // pixels. An earlier one moves nothing and simply points into the headers or the table.
    if (offset > table_end) {
        dib.insert(dib.end() - static_cast<std::ptrdiff_t>(layout.pixels.size()),
                   offset - table_end, 0);
    }
    Bytes b{'B', 'M'};
    // Taken after the filler is inserted, so the stored file size includes it.
    put32(b, static_cast<std::uint32_t>(14 + dib.size()));
    put32(b, 0);
    put32(b, offset);
    b.insert(b.end(), dib.begin(), dib.end());
    return b;
}

Bytes pack_rows(int width, int height, int bits, const std::vector<std::uint32_t>& values,
                bool top_down) {
    // Rounds the row's bits up to whole 32-bit units: 11 pixels of 24 bits are 264 bits, which
    // become 9 units or 36 bytes.
    const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    Bytes b;
    for (int i = 0; i < height; ++i) {
        const int y = top_down ? i : height - 1 - i;
        Bytes row(stride, 0);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = values[static_cast<std::size_t>(y) * width + x];
            if (bits <= 8) {
                const std::size_t bit = static_cast<std::size_t>(x) * bits;
                // The leftmost pixel takes the highest bits: with 4 bits, x = 0 shifts by 4 and x
                // = 1 by 0. This needs a depth of 1, 2, 4 or 8 and values below 2^bits, since
                // larger ones would spill into neighbouring pixels.
                row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - bits - bit % 8));
            } else if (bits == 24) {
                row[3 * x] = static_cast<std::uint8_t>(v >> 16);
                row[3 * x + 1] = static_cast<std::uint8_t>(v >> 8);
                row[3 * x + 2] = static_cast<std::uint8_t>(v);
            } else {
                // The value is stored as it is, low byte first, with no reordering of colours.
                for (int k = 0; k < bits / 8; ++k)
                    row[x * (bits / 8) + k] = static_cast<std::uint8_t>(v >> (8 * k));
            }
        }
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

Bytes make_noise_bmp8(int width, int height, unsigned seed) {
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(width) * height);
    for (auto& i : indices) {
        // Unsigned arithmetic wraps, so the sequence is well defined and depends on the seed
        // alone.
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after short
        // periods.
        i = static_cast<std::uint8_t>(seed >> 16);
    }
    std::vector<Rgb> palette(256);
    // The low byte is 7 × c modulo 256, which differs for every c, so all 256 colours are
    // distinct. Bits above 23 are dropped when the table is written.
    for (std::size_t c = 0; c < palette.size(); ++c) palette[c] = static_cast<Rgb>(c * 0x010307u);
    return make_bmp8(width, height, indices, palette);
}

}  // namespace testing_support
