// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/escape.hpp"

#include <cstddef>
#include <cstdint>

namespace base {
namespace {

void append_hex(std::string& out, std::uint8_t byte) {
    static constexpr char k_digits[] = "0123456789abcdef";
    out += "\\x";
    out += k_digits[byte >> 4];
    out += k_digits[byte & 0x0F];
}

bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence that starts at text[at] (2 to 4), or
// 0 when none does: no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!is_continuation(byte(i))) return 0;
    }
    return length;
}

// The C1 controls U+0080 to U+009F: 0xC2 followed by 0x80 to 0x9F.
bool is_c1_control(std::string_view text, std::size_t at) {
    return static_cast<std::uint8_t>(text[at]) == 0xC2 &&
           static_cast<std::uint8_t>(text[at + 1]) <= 0x9F;
}

void append_ascii(std::string& out, char c, Backslash backslash) {
    switch (c) {
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\\':
            out += backslash == Backslash::escaped ? "\\\\" : "\\";
            return;
        default:
            break;
    }
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F) {
        append_hex(out, byte);
    } else {
        out += c;
    }
}

}  // namespace

std::string escape_name(std::string_view name, Backslash backslash) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto byte = static_cast<std::uint8_t>(name[i]);
        if (byte < 0x80) {
            append_ascii(out, name[i], backslash);
            ++i;
            continue;
        }
        const std::size_t length = utf8_length(name, i);
        if (length == 0 || is_c1_control(name, i)) {
            // A byte that begins no valid sequence is escaped alone, so that a
            // valid sequence right after it still reads as itself.
            const std::size_t bytes = length == 0 ? 1 : length;
            for (std::size_t k = 0; k < bytes; ++k)
                append_hex(out, static_cast<std::uint8_t>(name[i + k]));
            i += bytes;
            continue;
        }
        out.append(name, i, length);
        i += length;
    }
    return out;
}

}  // namespace base
