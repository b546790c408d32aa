// SPDX-License-Identifier: GPL-3.0-or-later
// C header output: the picture as constant arrays for a program on a small
// machine, which compile without a warning as C99 and as C++.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "exporter/destination.hpp"
#include "exporter/export.hpp"

namespace exporter {
namespace {

// Appends the values as C numbers, twelve (or eight) to a line.
class ArrayText {
  public:
    // Keeps a reference to the caller's string, which must outlive this object. The digits also
    // set the line length: 2 gives twelve values to a line, any other number eight.
    ArrayText(std::string& text, int digits) : text_(text), digits_(digits) {}
    void add(unsigned value) {
        const int per_line = digits_ == 2 ? 12 : 8;
        char number[16];
        std::snprintf(number, sizeof number, "0x%0*X,", digits_, value);
        // The break goes before a value, not after it, so the first value also starts a fresh line
        // after the opening brace.
        text_ += (count_ % per_line == 0) ? "\n    " : " ";
        text_ += number;
        ++count_;
    }

  private:
    std::string& text_;
    int digits_;
    // Counts values, not characters, so the line layout carries on correctly after the caller
    // empties the string between rows.
    long long count_ = 0;
};

// Takes red from the lowest byte of c and blue from the third, then drops the low bits of each.
// Red 255, green 128, blue 0 gives 0xF800 | 0x0400 = 0xFC00.
unsigned rgb565(base::Rgb c) {
    const unsigned red = c & 0xFF, green = (c >> 8) & 0xFF, blue = (c >> 16) & 0xFF;
    return ((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3);
}

// Changes ASCII letters only, whatever the locale; digits, underscores and other bytes pass
// through.
std::string upper(std::string name) {
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return name;
}

// The header up to the opening of the pixel array.
std::string head_text(const Picture& picture, const std::string& name, bool rgb565_palette,
                      const std::string& source) {
    const std::string guard = upper(name) + "_H";
    const int bits = index_bits(picture.colours);
    std::string text = "/* " + name + ".h: the picture of ";
    for (char c : source) text += (c == '*' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
    text += ", written by kpal-export. */\n#ifndef " + guard + "\n#define " + guard +
            "\n\n#include <stdint.h>\n\n";
    text += "#define " + name + "_WIDTH " + std::to_string(picture.view.width) + "\n";
    text += "#define " + name + "_HEIGHT " + std::to_string(picture.view.height) + "\n";
    text += "#define " + name + "_COLOURS " + std::to_string(picture.colours) + "\n";
    text += "#define " + name + "_BITS " + std::to_string(bits) + "\n\n";
    if (rgb565_palette) {
        text += "/* One RGB565 value an entry: red in bits 11-15, green 5-10, blue 0-4. */\n";
        text += "static const uint16_t " + name + "_palette[" + name + "_COLOURS] = {";
        // Four digits hold the largest RGB565 value, 0xFFFF, so the palette text has the same
        // length whatever its colours.
        ArrayText values(text, 4);
        for (int i = 0; i < picture.colours; ++i) values.add(rgb565(picture.view.palette[i]));
    } else {
        text += "/* Red, green, blue of each entry. */\n";
        text += "static const uint8_t " + name + "_palette[" + name + "_COLOURS * 3] = {";
        ArrayText values(text, 2);
        for (int i = 0; i < picture.colours; ++i) {
            const base::Rgb c = picture.view.palette[i];
            values.add(c & 0xFF);
            values.add((c >> 8) & 0xFF);
            values.add((c >> 16) & 0xFF);
        }
    }
    text += "\n};\n\n/* " + name + "_BITS bits an index, most significant first; rows top first, ";
    text += "each\n   starting on a byte of its own: (" + name + "_WIDTH * " + name +
            "_BITS + 7) / 8 bytes a row. */\n";
    // The array length is spelled with the macros defined above and must match the bytes
    // write_c_header packs for each row, times the height.
    text += "static const uint8_t " + name + "_pixels[" + name + "_HEIGHT * ((" + name +
            "_WIDTH * " + name + "_BITS + 7) / 8)] = {";
    return text;
}

// An array rather than a pointer, so that sizeof gives its length plus the closing zero.
constexpr char k_tail[] = "\n};\n\n#endif\n";

}  // namespace

// Works out the file's size without any pixels, by building the real head and counting the rest. A
// change to the layout in ArrayText or to the tail must be matched here.
std::uint64_t c_header_size(int width, int height, int colours, const std::string& name,
                            bool rgb565_palette, const std::string& source) {
    Picture shape;  // what the head says; its palette's values take a fixed room
    shape.view.width = width;
    shape.view.height = height;
    shape.colours = colours;
    const std::uint64_t head = head_text(shape, name, rgb565_palette, source).size();
    // Negative sizes become 0 before the cast, which would otherwise wrap them to huge numbers;
    // the product is taken in 64 bits.
    const std::uint64_t row_bytes =
        (static_cast<std::uint64_t>(std::max(width, 0)) * index_bits(colours) + 7) / 8;
    const std::uint64_t values = row_bytes * static_cast<std::uint64_t>(std::max(height, 0));
    // "0xHH," and a space each, and "\n    " instead of the space twelve to a line.
    const std::uint64_t lines = (values + 11) / 12;
    // Fifteen values fill two lines: 15 * 6 + 2 * 4 = 98 characters, as two values take ten each
    // and thirteen take six.
    return head + values * 6 + lines * 4 + (sizeof k_tail - 1);
}

// Both limits are exclusive: a size equal to one does not exceed it. With force, only the warning
// threshold still counts.
HeaderSize judge_c_header(std::uint64_t bytes, bool force) {
    if (bytes > k_c_header_limit && !force) return HeaderSize::refused;
    return bytes > k_c_header_warning ? HeaderSize::large : HeaderSize::fine;
}

base::Status write_c_header(const Picture& picture, const std::string& name, bool rgb565_palette,
                            const std::string& source, const std::string& path) {
    auto created = Destination::open(path);
    if (!created) return created.error();
    Destination& file = created.value();
    std::string text = head_text(picture, name, rgb565_palette, source);
    const int bits = index_bits(picture.colours);
    // One row's buffer, reused for each row; rounding up to whole bytes makes every row start on
    // its own byte.
    std::vector<std::uint8_t> packed((static_cast<std::size_t>(picture.view.width) * bits + 7) / 8);
    ArrayText values(text, 2);
    for (int y = 0; y < picture.view.height; ++y) {
        pack_row(picture.view.row(y), picture.view.width, bits, packed.data());
        for (std::uint8_t b : packed) values.add(b);
        // Checked after whole rows, so the text held stays near 64 KiB plus one row instead of
        // growing with the picture.
        if (text.size() >= 64 * 1024) {
            file.write(text.data(), text.size());
            text.clear();
        }
    }
    text += k_tail;
    file.write(text.data(), text.size());
    // The writes above return nothing, so the outcome reaches the caller through this status.
    return file.commit();
}

}  // namespace exporter
