// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/png_writer.hpp"

#include <png.h>

#include <csetjmp>

namespace testing_support {
namespace {

// Writes a picture as PNG into memory through libpng, and splits PNG bytes into chunks. write_png
// packs the rows, then write_into hands them to libpng, whose output append adds to the vector
// kept as the I/O pointer. Rows, palette and output live in write_png because a libpng error jumps
// back into write_into, past any destructors in between. png_chunks walks the length fields alone
// and checks neither signature nor CRC.
void append(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// A vector has nothing to flush, but a null function would make libpng use its default, which
// takes the I/O pointer for a FILE.
void flush(png_structp) {}

// Packs one row of samples as PNG stores them: low depths most significant
// bits first, 16 bits big-endian.
Bytes pack_row(const PngPicture& p, int y) {
    const int channels = png_channels(p.colour_type);
    const std::size_t count = static_cast<std::size_t>(p.width) * channels;
    // Relies on samples holding width × channels values for each row up to y.
    const std::uint16_t* s = p.samples.data() + static_cast<std::size_t>(y) * count;
    Bytes row;
    if (p.bit_depth == 16) {
        for (std::size_t i = 0; i < count; ++i) {
            row.push_back(static_cast<std::uint8_t>(s[i] >> 8));
            row.push_back(static_cast<std::uint8_t>(s[i]));
        }
    } else if (p.bit_depth == 8) {
        for (std::size_t i = 0; i < count; ++i) row.push_back(static_cast<std::uint8_t>(s[i]));
    } else {
        // Rounds up to whole bytes and leaves the padding bits zero: 3 samples of 2 bits need (6 +
        // 7) / 8 = 1 byte.
        row.assign((count * p.bit_depth + 7) / 8, 0);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t bit = i * p.bit_depth;
            // At depth 2 the samples 1, 2, 3 shift by 6, 4 and 2, giving 0x40 | 0x20 | 0x0C =
            // 0x6C. A sample of 2^bit_depth or more would spill into its neighbour's bits.
            row[bit / 8] |= static_cast<std::uint8_t>(s[i] << (8 - p.bit_depth - bit % 8));
        }
    }
    return row;
}

// The recovery point's frame holds nothing with a destructor.
bool write_into(const PngPicture& p, std::vector<png_color>& palette, std::vector<png_bytep>& rows,
                png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height),
                 p.bit_depth, p.colour_type,
                 p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (!p.palette_alpha.empty()) {
        png_set_tRNS(png, info, p.palette_alpha.data(), static_cast<int>(p.palette_alpha.size()),
                     nullptr);
    }
    if (!p.transparent.empty()) {
        png_color_16 colour{};
        // One value means grey; otherwise three are read, so the vector must hold red, green and
        // blue.
        if (p.transparent.size() == 1) {
            colour.gray = p.transparent[0];
        } else {
            colour.red = p.transparent[0];
            colour.green = p.transparent[1];
            colour.blue = p.transparent[2];
        }
        png_set_tRNS(png, info, nullptr, 1, &colour);
    }
    // libpng keeps these pointers without copying the rows, so the row buffers must outlive
    // png_write_png.
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

}  // namespace

int png_channels(int colour_type) {
    switch (colour_type) {
        case 2:
            return 3;
        case 4:
            return 2;
        case 6:
            return 4;
        default:
            return 1;
    }
}

Bytes write_png(const PngPicture& p) {
    std::vector<Bytes> rows;
    for (int y = 0; y < p.height; ++y) rows.push_back(pack_row(p, y));
    std::vector<png_bytep> pointers;
    for (Bytes& row : rows) pointers.push_back(row.data());
    std::vector<png_color> palette;
    for (std::uint32_t c : p.palette) {
        // Red is the lowest byte: 0x112233 becomes red 0x33, green 0x22, blue 0x11.
        palette.push_back({static_cast<png_byte>(c), static_cast<png_byte>(c >> 8),
                           static_cast<png_byte>(c >> 16)});
    }
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return {};
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, append, flush);
    // When info could not be created, write_into is skipped and the struct is still destroyed
    // below.
    const bool ok = info && write_into(p, palette, pointers, png, info);
    png_destroy_write_struct(&png, &info);
    return ok ? out : Bytes{};
}

std::vector<PngChunk> png_chunks(const Bytes& file) {
    std::vector<PngChunk> out;
    std::size_t at = 8;
    // A chunk has 12 bytes besides its data: length, type and CRC, 4 each. A first chunk at 8 with
    // 13 data bytes puts the next one at 33.
    while (at + 12 <= file.size()) {
        PngChunk c;
        c.offset = at;
        c.length = png_get_uint_32(file.data() + at);
        c.type.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                      file.begin() + static_cast<std::ptrdiff_t>(at + 8));
        // The loop condition keeps this subtraction from wrapping, and comparing this way avoids
        // overflow from a huge damaged length.
        if (c.length > file.size() - at - 12) break;
        out.push_back(c);
        at += 12 + c.length;
    }
    return out;
}

}  // namespace testing_support
