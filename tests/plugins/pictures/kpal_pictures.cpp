// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/plugins/pictures/kpal_pictures.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>

namespace plugin_test {
namespace {

using Draw = std::function<std::uint32_t(int x, int y)>;  // 0xRRGGBB, y = 0 at the top

// Calls colour row by row from the top and stores red, green and blue in that order: 0xF0C020
// becomes F0, C0, 20.
Bytes draw(int width, int height, const Draw& colour) {
    Bytes rgb;
    // The cast comes first so that the whole product is computed as size_t, not int.
    rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = colour(x, y);
            rgb.push_back(static_cast<std::uint8_t>(c >> 16));
            rgb.push_back(static_cast<std::uint8_t>(c >> 8));
            rgb.push_back(static_cast<std::uint8_t>(c));
        }
    }
    return rgb;
}

KpalPicture picture(const std::string& name, int width, int height, const Draw& colour) {
    return {name, encode_rgb_with_libkpal(width, height, draw(width, height, colour))};
}

// Flat shapes on bands, as drawings and pixel art are: long runs that go on
// across rows, a few dozen colours.
std::uint32_t cartoon(int x, int y) {
    const int dx = x - 160;
    const int dy = y - 120;
    // Inside the circle dx runs from -69 to 69, so dx / 20 + 4 is 1 to 7 and the last byte 0x28 to
    // 0x58: seven shades, with no carry into green. Division rounds towards zero, which makes the
    // middle stripe about twice as wide.
    if (dx * dx + dy * dy < 70 * 70)
        return 0xF0C020 + static_cast<std::uint32_t>((dx / 20 + 4) * 8);
    if ((x / 37 + y / 23) % 5 == 0) return 0x206090;
    // The remainder keeps the greys between 0x000000 and 0xF0F0F0 in tall pictures, so there are
    // at most 24 colours in all.
    return 0x101010 * static_cast<std::uint32_t>(y / 25 % 16);
}

// A fixed pseudo-random choice of 200 colours a pixel, so that run-length data
// would be longer than raw data.
std::uint32_t dither(int x, int y) {
    // Up to a width of 300, y * 300 + x differs for each pixel. The unsigned product wraps by
    // definition, so the pattern is the same on each run.
    std::uint32_t v = static_cast<std::uint32_t>(y * 300 + x) * 2654435761u;
    v ^= v >> 13;
    // The largest value, 199 * 0x010305 = 0xC958E3, still fits in 24 bits.
    return (v % 200) * 0x010305;
}

// Nothing is masked: a component outside 0 to 255 would spill into its neighbours.
std::uint32_t rgb_of(int r, int g, int b) {
    return static_cast<std::uint32_t>(r << 16 | g << 8 | b);
}

// Draws and encodes the whole list again on each call and returns a copy, which the caller may
// damage freely. An unknown name throws.
KpalPicture by_name(const std::string& name) {
    for (auto& p : well_formed_pictures())
        if (p.name == name) return p;
    throw std::logic_error("no picture " + name);
}

// A size above the present one would add zero bytes instead of cutting.
Bytes cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// A header as the bytes stand in a file; the palette and data follow.
Bytes header(int width, int height, int encoding, int data_offset, std::uint32_t data_size,
             int colour_count) {
    // The 16 bytes hold numbers low byte first: width at 4, height at 6, encoding at 8,
    // data_offset at 9, data_size at 11 and the colour count at 15. Values are not checked, so a
    // header can contradict what follows it.
    return {'L',
            'A',
            'P',
            'K',
            static_cast<std::uint8_t>(width),
            static_cast<std::uint8_t>(width >> 8),
            static_cast<std::uint8_t>(height),
            static_cast<std::uint8_t>(height >> 8),
            static_cast<std::uint8_t>(encoding),
            static_cast<std::uint8_t>(data_offset),
            static_cast<std::uint8_t>(data_offset >> 8),
            static_cast<std::uint8_t>(data_size),
            static_cast<std::uint8_t>(data_size >> 8),
            static_cast<std::uint8_t>(data_size >> 16),
            static_cast<std::uint8_t>(data_size >> 24),
            static_cast<std::uint8_t>(colour_count)};
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// The names must stay unique and usable as file names: by_name looks pictures up by them, and the
// GIMP tests build paths from them.
std::vector<KpalPicture> well_formed_pictures() {
    return {
        picture("one_pixel", 1, 1, [](int, int) { return rgb_of(10, 20, 30); }),
        // The bottom row comes first; the first run goes on into the top row.
        picture("runs_across_rows_3x2", 3, 2,
                [](int x, int y) { return y == 0 && x > 0 ? 0x0000FFu : 0xFF0000u; }),
        picture("four_colours_raw_2x2", 2, 2,
                [](int x, int y) { return rgb_of(x * 200, y * 200, 77); }),
        picture("one_colour_100x100", 100, 100, [](int, int) { return 0x336699u; }),
        picture("odd_width_17x5", 17, 5,
                [](int x, int y) { return rgb_of(x * 15, y * 50, (x + y) % 3 * 100); }),
        picture("tall_1x700", 1, 700, [](int, int y) { return y % 7 < 3 ? 0xFFFFFFu : 0x800000u; }),
        picture("colours_256_runs_64x64", 64, 64,
                [](int x, int y) {
                    // There are 4096 pixels, so i goes from 0 to 255 in steps of 16 pixels, four
                    // runs a row; red equals i, which alone makes 256 different colours.
                    const int i = (y * 64 + x) / 16;
                    return rgb_of(i, 255 - i, i / 2);
                }),
        picture("colours_256_raw_16x16", 16, 16,
                [](int x, int y) { return rgb_of(x * 16, y * 16, 255 - x - y); }),
        picture("cartoon_333x250", 333, 250, cartoon),
        // Above 4 MiB of pixbuf, where the loader takes its memory from the system.
        picture("cartoon_1250x1250", 1250, 1250, cartoon),
        picture("dither_300x300", 300, 300, dither),
    };
}

std::vector<KpalPicture> damaged_pictures() {
    const Bytes dither_file = by_name("dither_300x300").bytes;
    const Bytes cartoon_file = by_name("cartoon_333x250").bytes;
    const Bytes four = by_name("four_colours_raw_2x2").bytes;
    // data_offset from its two header bytes, low byte first; it is also the length of header and
    // palette together.
    const std::size_t cartoon_data = cartoon_file[9] | cartoon_file[10] << 8;
    Bytes encoding_2 = four;
    // Byte 8 is the encoding; all else stays as the writer made it.
    encoding_2[8] = 2;
    // With two palette entries the data starts at 16 + 2 * 3 = 22. In count_255 the pairs fill the
    // picture exactly, 255 + 145 = 20 * 20; in count_0_paints_the_rest the first pair covers 3 of
    // 16 pixels and leaves 13.
    return {
        {"raw_data_cut_short", cut(dither_file, dither_file.size() / 2)},
        // Cut after a count byte: that pair gets index 0 and ends the data.
        {"pairs_cut_short", cut(cartoon_file, cartoon_data + 2 * 101 + 1)},
        {"header_and_palette_only", cut(cartoon_file, cartoon_data)},
        {"encoding_2_read_as_raw", encoding_2},
        {"count_0_paints_the_rest",
         header(4, 4, 1, 22, 4, 2) + Bytes{9, 9, 9, 200, 100, 0} + Bytes{3, 1, 0, 0}},
        {"count_255",
         header(20, 20, 1, 22, 4, 2) + Bytes{1, 2, 3, 4, 5, 6} + Bytes{255, 1, 145, 0}},
        {"index_beyond_palette",
         header(3, 1, 0, 22, 3, 2) + Bytes{255, 0, 0, 0, 255, 0} + Bytes{0, 1, 200}},
        // Pixel data at offset 0: the header's own bytes are read as indices.
        {"pixel_data_in_header", header(4, 4, 0, 0, 16, 1) + Bytes{40, 50, 60}},
        // A stored count of 0 means the entries below data_offset: none here.
        {"no_palette_entries", header(2, 1, 0, 16, 2, 0) + Bytes{0, 1}},
        {"bytes_after_the_picture", by_name("runs_across_rows_3x2").bytes + Bytes{1, 2, 3, 4, 5}},
    };
}

std::vector<KpalPicture> refused_pictures() {
    const Bytes rows = by_name("runs_across_rows_3x2").bytes;
    Bytes not_kpal = rows;
    // Changes the last byte of the magic alone, so nothing else can be the reason for refusal.
    not_kpal[3] = 'X';
    // The height -3 is stored as FD FF. Its 12 data bytes match 4 * 3 pixels, and Bytes(12, 0)
    // needs the round brackets: braces would give the two bytes 12 and 0.
    return {
        {"not_kpal", not_kpal},
        {"zero_width", header(0, 4, 0, 19, 0, 1) + Bytes{1, 2, 3}},
        {"negative_height", header(4, -3, 0, 19, 12, 1) + Bytes{1, 2, 3} + Bytes(12, 0)},
        {"magic_only", Bytes{'L', 'A', 'P', 'K'}},
        {"empty", Bytes{}},
    };
}

// Needs a Decoded whose indices were filled; they stay empty when the header was refused.
Bytes Decoded::rgb(bool unreached_black) const {
    const std::size_t w = static_cast<std::size_t>(info.width);
    const std::size_t h = static_cast<std::size_t>(info.height);
    Bytes out(w * h * 3);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            // Indices are held top row first, but the file starts at the bottom, and info.decoded
            // counts in file order. In a 3x2 picture the top left pixel is number (2 - 1 - 0) * 3
            // + 0 = 3 in the file.
            const std::size_t file_position = (h - 1 - y) * w + x;
            std::uint8_t* p = &out[(y * w + x) * 3];
            // The output starts as zeros, so a skipped pixel is black.
            if (unreached_black && file_position >= info.decoded) continue;
            const auto* entry = info.palette[indices[y * w + x]];
            p[0] = entry[0];
            p[1] = entry[1];
            p[2] = entry[2];
        }
    }
    return out;
}

// The header is read first because its width and height size the index buffer. The status is that
// of the first step that failed, or of the decoding.
Decoded decode_with_libkpal(const Bytes& file) {
    Decoded d;
    d.status = kpal_read_header(file.data(), file.size(), &d.info);
    if (d.status != KPAL_OK) return d;
    d.indices.resize(static_cast<std::size_t>(d.info.width) * d.info.height);
    d.status = kpal_decode(file.data(), file.size(), &d.info, d.indices.data(), d.indices.size());
    return d;
}

Bytes encode_with_libkpal(int width, int height, const Bytes& palette, const Bytes& indices) {
    kpal_info info{};
    info.width = width;
    info.height = height;
    info.colour_count = static_cast<int>(palette.size() / 3);
    for (int i = 0; i < info.colour_count; ++i)
        for (int c = 0; c < 3; ++c)
            info.palette[i][c] = palette[static_cast<std::size_t>(i) * 3 + c];
    // The buffer takes the upper bound for this size and colour count, then shrinks to the bytes
    // written so that files can be compared whole.
    Bytes out(kpal_encode_bound(width, height, info.colour_count));
    std::size_t written = 0;
    const kpal_status status = kpal_encode(&info, indices.data(), out.data(), out.size(), &written);
    if (status != KPAL_OK) throw std::runtime_error(kpal_status_text(status));
    out.resize(written);
    return out;
}

// Has libkpal build palette and indices from the pixels, then passes both on to
// encode_with_libkpal. Pixels it cannot index throw, so a drawing must keep within the palette's
// limit.
Bytes encode_rgb_with_libkpal(int width, int height, const Bytes& rgb) {
    kpal_info info{};
    Bytes indices(static_cast<std::size_t>(width) * height);
    const kpal_status status = kpal_index_rgb(rgb.data(), width, height, &info, indices.data());
    if (status != KPAL_OK) throw std::runtime_error(kpal_status_text(status));
    Bytes palette;
    for (int i = 0; i < info.colour_count; ++i)
        palette.insert(palette.end(), info.palette[i], info.palette[i] + 3);
    return encode_with_libkpal(width, height, palette, indices);
}

std::string first_difference(int width, const Bytes& got, const Bytes& expected) {
    // Equal sizes are also what keeps the loop below from reading past the shorter buffer.
    if (got.size() != expected.size())
        return std::to_string(got.size()) + " bytes, not " + std::to_string(expected.size());
    for (std::size_t i = 0; i < got.size(); i += 3) {
        if (got[i] == expected[i] && got[i + 1] == expected[i + 1] && got[i + 2] == expected[i + 2])
            continue;
        // With a width of 5, i = 21 is pixel 7, reported as (2, 1): column first, both from 0.
        const std::size_t pixel = i / 3;
        char text[96];
        std::snprintf(text, sizeof text, "(%zu, %zu): %02X%02X%02X, not %02X%02X%02X",
                      pixel % static_cast<std::size_t>(width),
                      pixel / static_cast<std::size_t>(width), got[i], got[i + 1], got[i + 2],
                      expected[i], expected[i + 1], expected[i + 2]);
        return text;
    }
    return {};
}

bool plugins_required() {
    const char* required = std::getenv("KPAL_PLUGINS_REQUIRED");
    // The null test must come first, as a std::string cannot be made from a null pointer. Values
    // other than exactly 1 count as not required.
    return required && std::string(required) == "1";
}

}  // namespace plugin_test
