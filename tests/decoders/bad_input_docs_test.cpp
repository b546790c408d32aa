// SPDX-License-Identifier: GPL-3.0-or-later
// The table of docs/bad-input.md against the converter: for each kind of bad
// input below, a small file made here is converted and the line the program
// prints must be the first message the table gives for that row, so that the
// two cannot drift apart.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/decoders/decoder_harness.hpp"
#include "tests/support/bmp_builder.hpp"
#include "tests/support/png_writer.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tga_builder.hpp"

namespace decoder_tests {
namespace {

using testing_support::make_tga;
using testing_support::TgaHeader;

// One row of the table: its first two cells and its message cell.
struct DocRow {
    std::string who;
    std::string input;
    std::string message;
};

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(' ');
    const auto last = s.find_last_not_of(' ');
    return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

std::vector<DocRow> doc_rows() {
    std::ifstream in(KPAL_DOCS_DIR "/bad-input.md");
    std::vector<DocRow> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("| ", 0) != 0) continue;
        std::vector<std::string> cells;
        std::stringstream s(line.substr(1));
        for (std::string cell; std::getline(s, cell, '|');) cells.push_back(trim(cell));
        if (cells.size() >= 5) rows.push_back({cells[0], cells[1], cells[4]});
    }
    return rows;
}

// The line the row says the converter prints: its first text in backticks,
// as a warning when the cell says so.
std::string documented_line(const DocRow& row) {
    const auto open = row.message.find('`');
    const auto close = row.message.find('`', open + 1);
    if (open == std::string::npos || close == std::string::npos) return "(no message)";
    const std::string text = row.message.substr(open + 1, close - open - 1);
    const bool warning = row.message.substr(0, open).find("warning") != std::string::npos;
    return (warning ? "warning: " : "") + text;
}

// LZW codes of `bits` bits each, packed from the low bit on, as one sub-block.
Bytes lzw_block(const std::vector<unsigned>& codes, int bits) {
    Bytes data;
    unsigned long long acc = 0;
    int have = 0;
    for (unsigned c : codes) {
        acc |= static_cast<unsigned long long>(c) << have;
        have += bits;
        for (; have >= 8; have -= 8, acc >>= 8) data.push_back(static_cast<std::uint8_t>(acc));
    }
    if (have > 0) data.push_back(static_cast<std::uint8_t>(acc));
    Bytes block = {static_cast<std::uint8_t>(data.size())};
    block.insert(block.end(), data.begin(), data.end());
    block.push_back(0);
    return block;
}

// A GIF of a 2 x 2 screen with a table of two entries (or none), and one
// image of the given size and place whose pixels are all `index`.
Bytes gif(bool table, int left, int top, int width, int height, unsigned index, int code_size = 2) {
    Bytes out = {
        'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, static_cast<std::uint8_t>(table ? 0x80 : 0),
        0,   0};
    const Bytes colours = {255, 0, 0, 0, 255, 0};
    if (table) out.insert(out.end(), colours.begin(), colours.end());
    out.insert(out.end(),
               {0x2C, static_cast<std::uint8_t>(left), 0, static_cast<std::uint8_t>(top), 0,
                static_cast<std::uint8_t>(width), 0, static_cast<std::uint8_t>(height), 0, 0,
                static_cast<std::uint8_t>(code_size)});
    // Each pixel after a clear code, so that no code grows past 3 bits.
    std::vector<unsigned> codes;
    for (int i = 0; i < width * height; ++i) codes.insert(codes.end(), {4, index});
    codes.push_back(5);
    const Bytes block = lzw_block(codes, 3);
    out.insert(out.end(), block.begin(), block.end());
    out.push_back(0x3B);
    return out;
}

Bytes bmp_300_colours() {
    std::vector<Rgb> pixels;
    for (unsigned i = 0; i < 300; ++i) pixels.push_back(rgb(i % 256, i / 256, 7));
    return testing_support::make_bmp24(300, 1, pixels);
}

Bytes bmp_of(testing_support::DibLayout layout, std::optional<std::uint32_t> pixels_at = {}) {
    return testing_support::make_bmp(layout, pixels_at);
}

testing_support::DibLayout one_pixel() {
    testing_support::DibLayout layout;
    layout.pixels = {1, 2, 3, 0};
    return layout;
}

testing_support::DibLayout with(testing_support::DibLayout layout, std::uint32_t header_size,
                                std::int32_t width) {
    layout.header_size = header_size;
    layout.width = width;
    return layout;
}

// Two pixels of indices 1 and 3 in a table of two entries.
Bytes bmp_with_short_table() {
    testing_support::DibLayout layout;
    layout.width = 2;
    layout.bits = 8;
    layout.palette = {rgb(255, 0, 0), rgb(0, 255, 0)};
    layout.colours_used = 2;
    layout.pixels = {1, 3, 0, 0};
    return testing_support::make_bmp(layout);
}

TgaHeader tga(std::uint8_t map_type, std::uint8_t type, std::uint16_t map_length, int width,
              int height, std::uint8_t depth) {
    TgaHeader h;
    h.map_type = map_type;
    h.image_type = type;
    h.map_length = map_length;
    h.map_bits = map_length ? 24 : 0;
    h.width = static_cast<std::uint16_t>(width);
    h.height = static_cast<std::uint16_t>(height);
    h.depth = depth;
    return h;
}

Bytes cut(Bytes b, std::size_t n) {
    b.resize(b.size() - n);
    return b;
}

Bytes png_with_bad_ihdr_crc() {
    testing_support::PngPicture p;
    p.width = 1;
    p.height = 1;
    p.colour_type = 0;
    p.bit_depth = 8;
    p.samples = {0};
    Bytes file = testing_support::write_png(p);
    file[8 + 8 + 13] ^= 0xFF;  // the first byte of the IHDR checksum
    return file;
}

struct BadInput {
    const char* who;    // the table's first cell
    const char* input;  // the start of its second cell
    Bytes file;
};

std::vector<BadInput> bad_inputs() {
    const Bytes icon_one_entry = {0, 0, 1, 0, 1, 0};
    Bytes icon_outside = icon_one_entry;
    icon_outside.insert(icon_outside.end(), {1, 1, 0, 0, 1, 0, 32, 0, 100, 0, 0, 0, 22, 0, 0, 0});
    return {
        {"converter", "empty file", {}},
        {"converter", "a picture of more than 256 colours", bmp_300_colours()},
        {"BMP", "truncated file header", {'B', 'M', 1, 2, 3}},
        {"BMP", "pixel data offset inside the headers", bmp_of(one_pixel(), 20)},
        {"BMP", "unknown header size", bmp_of(with(one_pixel(), 66, 1))},
        {"BMP", "width 0 or less", bmp_of(with(one_pixel(), 40, 0))},
        {"BMP", "palette index past the colour table", bmp_with_short_table()},
        {"ICO", "directory cut short", icon_one_entry},
        {"ICO", "image outside the file", icon_outside},
        {"TGA", "a pixel depth its image type cannot have", make_tga(tga(0, 2, 0, 3, 2, 8), {})},
        {"TGA", "colour map runs past the end", cut(make_tga(tga(1, 1, 256, 4, 4, 8), {}), 100)},
        {"TGA", "colour-mapped or grey pixel data cut short",
         make_tga(tga(0, 3, 0, 4, 4, 8), Bytes(8, 0x40))},
        {"TGA", "pixel data cut short, or missing", make_tga(tga(0, 2, 0, 4, 4, 24), Bytes(24, 9))},
        {"TGA", "width or height 0", make_tga(tga(0, 2, 0, 0, 2, 24), {})},
        {"GIF",
         "no image before the trailer",
         {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}},
        {"GIF", "LZW minimum code size above 8", gif(true, 0, 0, 1, 1, 1, 12)},
        {"GIF", "first image partly or wholly outside the screen", gif(true, 2, 2, 2, 2, 1)},
        {"GIF", "pixel index past its colour table", gif(true, 0, 0, 1, 1, 3)},
        {"GIF", "no colour table at all", gif(false, 0, 0, 1, 1, 3)},
        {"KPAL", "width or height 0 or less", {'L', 'A', 'P', 'K', 1}},
        // 2 x 2, raw, one colour: the bottom row alone is there.
        {"KPAL", "pixel data cut short", {'L', 'A', 'P', 'K', 2, 0, 2, 0, 0, 19, 0,
                                          4,   0,   0,   0,   1, 9, 9, 9, 0, 0}},
        {"PNG", "damaged header chunk", png_with_bad_ihdr_crc()},
        {"JPEG", "only the start marker", {0xFF, 0xD8}},
    };
}

TEST(BadInputDocs, TheConverterPrintsTheLineOfEachRow) {
    const std::vector<DocRow> rows = doc_rows();
    ASSERT_FALSE(rows.empty()) << "docs/bad-input.md not read";
    testing_support::TempDir dir;
    for (const BadInput& bad : bad_inputs()) {
        SCOPED_TRACE(std::string(bad.who) + " | " + bad.input);
        const DocRow* row = nullptr;
        for (const DocRow& r : rows) {
            if (r.who == bad.who && r.input.rfind(bad.input, 0) == 0) row = &r;
        }
        ASSERT_NE(row, nullptr) << "no such row in the table";
        const std::string input = dir.file("input");
        testing_support::write_bytes(input, bad.file);
        const auto run = testing_support::run_converter({input}, 30);
        ASSERT_FALSE(run.timed_out);
        EXPECT_EQ(run.err, "converter: " + input + ": " + documented_line(*row) + "\n");
        std::remove((input + ".kpal").c_str());
    }
}

}  // namespace
}  // namespace decoder_tests
