// SPDX-License-Identifier: GPL-3.0-or-later
#include "palette/palette_file.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <utility>

#include "base/byte_reader.hpp"

namespace palette {
namespace {

// Turns the bytes of a palette file into a list of colours, and a list of colours into such bytes.
// Reading takes two steps: recognise settles the kind from the content, then read_palette passes
// the bytes to that format's reader; read_recognised joins the two. The text readers walk their
// input through Lines, whose counter supplies the line number in messages, while the binary
// readers name byte offsets. Writing starts from a file name, whose extension chooses the kind.
// The readers skip the signature without checking it again, so the kind must be settled before
// they run.
Rgb pack(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); }
unsigned red(Rgb c) { return c & 0xFF; }
unsigned green(Rgb c) { return (c >> 8) & 0xFF; }
unsigned blue(Rgb c) { return (c >> 16) & 0xFF; }

// The view shares the bytes without copying them, so it and every line or word cut from it last
// only as long as the caller's buffer.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A UTF-8 byte-order mark, which some editors put before the first line.
std::string_view without_bom(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

// Line feed is left out because Lines already splits there. Carriage return counts as blank, so a
// stray one at a line's end does no harm.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// The text's lines, numbered from 1, without their line ends (LF or CRLF).
class Lines {
  public:
    // The mark has to go before the first line is compared with a signature, or "GIMP Palette"
    // after a mark would not match.
    explicit Lines(std::string_view text) : rest_(without_bom(text)) {}
    bool next(std::string_view& line) {
        if (done_) return false;
        const std::size_t end = rest_.find('\n');
        // When no line feed is left, end is npos and substr takes the whole rest.
        line = rest_.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (end == std::string_view::npos) {
            done_ = true;
        } else {
            rest_.remove_prefix(end + 1);
            // Text "a\nb\n" thus gives two lines, not a third empty one. Empty text still gives
            // one empty line, so the first call to next succeeds on any input.
            done_ = rest_.empty();  // the last line's end ends the text
        }
        // Counted only when a line is handed out: after a failed next, number() is still the last
        // line's number.
        ++number_;
        return true;
    }
    int number() const { return number_; }

  private:
    std::string_view rest_;
    int number_ = 0;
    bool done_ = false;
};

// A line as a message quotes it: at most 40 characters, control characters
// and bytes beyond ASCII as \xNN.
std::string quoted(std::string_view line) {
    std::string out = "\"";
    // The cut counts bytes before escaping, so a quote full of escapes can come out up to four
    // times as long.
    const std::string_view shown = trimmed(line).substr(0, 40);
    for (const char c : shown) {
        // Where char is signed, bytes from 0x80 up would be negative; the cast keeps them in 128
        // to 255 and the escape at two digits.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F) {
            // Backslash, x, two hex digits and the terminating zero.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    if (trimmed(line).size() > shown.size()) out += "...";
    return out + "\"";
}

base::Error malformed(std::string what) {
    return base::make_error(base::ErrorKind::malformed, std::move(what));
}

base::Error at_line(int number, const std::string& what) {
    return malformed("line " + std::to_string(number) + ": " + what);
}

base::Error at_byte(std::size_t offset, const std::string& what) {
    return malformed("byte " + std::to_string(offset) + ": " + what);
}

std::string too_many_colours() {
    return "more than " + std::to_string(k_max_file_colours) + " colours";
}

// The whitespace-separated words of a line.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_blank(line[i])) ++i;
        // Blanks at the end of the line leave i equal to start, which must not add an empty word.
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The whole word must be a number: from_chars takes no sign or leading blank for an unsigned
// value, and the end check refuses "12a". "007" gives 7; "256" and an empty word give nothing.
std::optional<unsigned> level(std::string_view word) {
    unsigned v = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), v);
    if (error != std::errc{} || end != word.data() + word.size() || v > 255) return std::nullopt;
    return v;
}

// "R G B" at the start of the words, each 0 to 255.
std::optional<Rgb> decimal_colour(const std::vector<std::string_view>& w) {
    if (w.size() < 3) return std::nullopt;
    const auto r = level(w[0]), g = level(w[1]), b = level(w[2]);
    if (!r || !g || !b) return std::nullopt;
    return pack(*r, *g, *b);
}

// Worded to follow the quoted line in a message.
constexpr const char* k_decimal_form = "is not a colour (red, green and blue, each 0 to 255)";

// GIMP: the first line "GIMP Palette"; "Name:", "Columns:" and other headers
// before the colours; "#" starts a comment; each colour line "R G B" and an
// optional name.
ReadResult read_gimp(std::string_view text) {
    Lines lines(text);
    std::string_view line;
    // Steps over the signature line, which also sets the counter so that messages count from the
    // top of the file.
    lines.next(line);
    std::vector<Rgb> colours;
    while (lines.next(line)) {
        const std::string_view t = trimmed(line);
        if (t.empty() || t.front() == '#') continue;
        // Headers are accepted only until the first colour. After that a line such as "Name: Web"
        // is reported as a bad colour.
        if (colours.empty() && std::isalpha(static_cast<unsigned char>(t.front())) &&
            t.find(':') != std::string_view::npos) {
            continue;  // a header such as "Name: Web" or "Columns: 16"
        }
        const auto colour = decimal_colour(words(t));
        if (!colour) return at_line(lines.number(), quoted(line) + " " + k_decimal_form);
        // Tested before the push, so 256 colours pass and the message names the line of the 257th.
        if (colours.size() == k_max_file_colours)
            return at_line(lines.number(), too_many_colours());
        colours.push_back(*colour);
    }
    if (colours.empty()) return malformed("the GIMP palette holds no colours");
    return colours;
}

// JASC-PAL: "JASC-PAL", the version "0100", the number of colours, then that
// many lines "R G B" (a fourth number, alpha, is allowed and ignored).
ReadResult read_jasc(std::string_view text) {
    Lines lines(text);
    std::string_view line;
    lines.next(line);
    // The number 2 is written out because the line may be absent, in which case the counter would
    // still stand at 1.
    if (!lines.next(line) || trimmed(line) != "0100")
        return at_line(2, "the JASC-PAL version must be 0100");
    if (!lines.next(line)) return at_line(3, "the number of colours is missing");
    const std::vector<std::string_view> count_words = words(line);
    unsigned count = 0;
    // A blank line has no first word; the empty view makes from_chars fail, so the check below
    // rejects it instead of indexing an empty vector.
    const std::string_view c = count_words.empty() ? std::string_view{} : count_words[0];
    const auto [end, error] = std::from_chars(c.data(), c.data() + c.size(), count);
    if (count_words.size() != 1 || error != std::errc{} || end != c.data() + c.size() ||
        count < 1 || count > k_max_file_colours) {
        return at_line(3, quoted(line) + " is not a number of colours from 1 to 256");
    }
    std::vector<Rgb> colours;
    // Blank lines are not skipped here: between the colours one counts as a malformed colour. Only
    // after the last colour are they allowed.
    while (colours.size() < count) {
        if (!lines.next(line)) {
            return at_line(lines.number() + 1, "missing: the file ends after " +
                                                   std::to_string(colours.size()) + " of its " +
                                                   std::to_string(count) + " colours");
        }
        const std::vector<std::string_view> w = words(line);
        const auto colour = decimal_colour(w);
        // The alpha value is dropped, but it must still be a number from 0 to 255.
        if (!colour || w.size() > 4 || (w.size() == 4 && !level(w[3])))
            return at_line(lines.number(), quoted(line) + " " + k_decimal_form);
        colours.push_back(*colour);
    }
    while (lines.next(line)) {
        if (!trimmed(line).empty()) {
            return at_line(lines.number(), "more colours than the " + std::to_string(count) +
                                               " that line 3 announces");
        }
    }
    return colours;
}

// RIFF: "RIFF", its size, "PAL ", then chunks; the "data" chunk holds the
// version (0x0300), the number of entries, and four bytes each: red, green,
// blue, flags.
ReadResult read_riff(std::span<const std::uint8_t> bytes) {
    base::ByteReader in(bytes);
    // Passes "RIFF", the overall size and "PAL ", 12 bytes that recognise has made sure of. The
    // overall size is not compared with the real length.
    in.skip(12);
    // A chunk header takes 8 bytes, an id and a size; a shorter rest cannot hold one and ends the
    // search.
    while (in.remaining() >= 8) {
        // Kept for the messages: from here the size is at +4, the version at +8, the count at +10
        // and the first entry at +12.
        const std::size_t chunk_at = in.position();
        const auto id = in.bytes(4);
        const std::uint32_t size = in.u32le();
        // This bound, with the two size checks below, keeps every later read of the chunk inside
        // the file.
        if (size > in.remaining()) {
            return at_byte(chunk_at + 4, "the chunk of " + std::to_string(size) +
                                             " bytes runs past the end of the file");
        }
        if (as_text(id) != "data") {
            // RIFF pads chunks of odd length to an even one: a chunk of 5 bytes is passed with 6.
            // The pad is skipped only if it is there, since the last chunk may lack it.
            in.skip(size + (size & 1u && in.remaining() > size ? 1 : 0));
            continue;
        }
        // Version and count take 4 bytes; without this check, size - 4 further down would wrap
        // round to a huge number.
        if (size < 4) return at_byte(chunk_at + 4, "the data chunk is too short for a palette");
        const std::uint16_t version = in.u16le();
        if (version != 0x0300)
            return at_byte(chunk_at + 8,
                           "palette version " + std::to_string(version) + " is not 768 (0x0300)");
        const std::uint16_t count = in.u16le();
        if (count < 1 || count > k_max_file_colours) {
            return at_byte(chunk_at + 10,
                           std::to_string(count) + " colours; a palette holds 1 to 256");
        }
        // A chunk of 14 bytes has 10 left for entries, too few for 3 colours at 12 bytes. Extra
        // bytes after the entries are ignored.
        if (std::size_t{count} * 4 > size - 4) {
            return at_byte(chunk_at + 12, "the data chunk holds fewer than its " +
                                              std::to_string(count) + " colours");
        }
        std::vector<Rgb> colours;
        for (unsigned i = 0; i < count; ++i) {
            // The fourth byte, the flags, is read to keep the step of four but not used.
            const auto e = in.bytes(4);
            colours.push_back(pack(e[0], e[1], e[2]));
        }
        return colours;
    }
    return at_byte(bytes.size(), "the RIFF palette has no data chunk");
}

// A hex colour word: RRGGBB, #RRGGBB, or AARRGGBB (alpha first, ignored).
std::optional<Rgb> hex_colour(std::string_view word) {
    if (!word.empty() && word.front() == '#') word.remove_prefix(1);
    // With the length fixed at 6 or 8 digits the value fits 32 bits, so from_chars cannot
    // overflow.
    if (word.size() != 6 && word.size() != 8) return std::nullopt;
    std::uint32_t v = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), v, 16);
    if (error != std::errc{} || end != word.data() + word.size()) return std::nullopt;
    // The text has red in the high bits and Rgb has it in the low ones, so the bytes change
    // places: "FF8000" is read as 0xFF8000 and packed as 0x0080FF. With 8 digits, alpha sits above
    // bit 23 and the masks drop it.
    return pack((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

// Comment lines of hex lists: Paint.NET's ";", and "//" or "#" followed by a
// space as other tools write them.
bool is_hex_comment(std::string_view t) {
    // The blank after "#" tells a comment from "#RRGGBB". Trimming removes that blank when nothing
    // follows it, hence the test for a lone "#". The line must not be empty, because front() is
    // called on it.
    return t.front() == ';' || t.substr(0, 2) == "//" || t.substr(0, 2) == "# " || t == "#";
}

ReadResult read_hex(std::string_view text) {
    Lines lines(text);
    std::string_view line;
    std::vector<Rgb> colours;
    while (lines.next(line)) {
        const std::string_view t = trimmed(line);
        if (t.empty() || is_hex_comment(t)) continue;
        // The whole trimmed line has to be the colour; text after it on the same line is an error.
        const auto colour = hex_colour(t);
        if (!colour) {
            return at_line(lines.number(),
                           quoted(line) + " is not a colour (RRGGBB, #RRGGBB or AARRGGBB)");
        }
        if (colours.size() == k_max_file_colours)
            return at_line(lines.number(), too_many_colours());
        colours.push_back(*colour);
    }
    if (colours.empty()) return malformed("the hex list holds no colours");
    return colours;
}

// Adobe: 256 triplets; 772 bytes add the number of colours in use and the
// transparent index, both big-endian.
ReadResult read_act(std::span<const std::uint8_t> bytes) {
    // Expects 768 or 772 bytes, the two sizes for which recognise answers act.
    base::ByteReader in(bytes);
    std::size_t count = 256;
    if (bytes.size() == 772) {
        // The count stands behind the 256 triplets, so it is read first and the reader then goes
        // back to the start. The transparent index after it is not read.
        in.seek(768);
        count = in.u16be();
        if (count < 1 || count > 256) {
            return at_byte(768, "colour count " + std::to_string(count) + " is not 1 to 256");
        }
        in.seek(0);
    }
    std::vector<Rgb> colours;
    for (std::size_t i = 0; i < count; ++i) {
        const auto e = in.bytes(3);
        colours.push_back(pack(e[0], e[1], e[2]));
    }
    return colours;
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
    // substr stops at the end of the data, so input shorter than the prefix simply compares
    // unequal.
    return as_text(bytes).substr(0, prefix.size()) == prefix;
}

// The line must equal the wanted text once blanks at both ends are gone; longer text that merely
// begins with it does not count.
bool first_line_is(std::string_view text, std::string_view wanted) {
    Lines lines(text);
    std::string_view line;
    return lines.next(line) && trimmed(line) == wanted;
}

// Signatures of the pictures the converter reads: such a file is a picture
// even when it happens to be 768 or 772 bytes long.
bool has_picture_signature(std::span<const std::uint8_t> bytes) {
    static constexpr std::array<std::string_view, 7> k_signatures = {
        "BM",
        "\x89PNG",
        "GIF87a",
        "GIF89a",
        "\xFF\xD8\xFF",
        std::string_view("\0\0\1\0", 4),
        std::string_view("\0\0\2\0", 4)};
    return std::any_of(k_signatures.begin(), k_signatures.end(),
                       [&](std::string_view s) { return starts_with(bytes, s); });
}

// Whether the first line that is neither blank nor a comment is a hex colour.
bool looks_like_hex_list(std::string_view text) {
    Lines lines(text);
    std::string_view line;
    // Looks at no more than 64 lines, so a file that opens with 64 or more blank or comment lines
    // is not taken for a hex list.
    for (int seen = 0; lines.next(line) && seen < 64; ++seen) {
        const std::string_view t = trimmed(line);
        if (t.empty() || is_hex_comment(t)) continue;
        // The first meaningful line decides. Errors further down are left to read_hex, which can
        // name their line.
        return hex_colour(t).has_value();
    }
    return false;
}

// A path shorter than n gives an empty string, which equals none of the extensions it is compared
// with.
std::string ends_in_lower(const std::string& path, std::size_t n) {
    std::string tail = path.size() >= n ? path.substr(path.size() - n) : std::string();
    std::transform(tail.begin(), tail.end(), tail.begin(), [](char c) {
        // tolower is defined only for values of unsigned char and EOF, so a negative char has to
        // be converted first.
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return tail;
}

std::string decimal_line(Rgb c, const char* separator) {
    char line[32];
    std::snprintf(line, sizeof line, "%u%s%u%s%u", red(c), separator, green(c), separator, blue(c));
    return line;
}

std::string hex_of(Rgb c) {
    // Six digits and the terminating zero. The result has no "#"; callers add it where their
    // format wants one.
    char text[8];
    std::snprintf(text, sizeof text, "%02x%02x%02x", red(c), green(c), blue(c));
    return text;
}

// A palette name as a GIMP header holds it: one line, no control characters.
std::string header_name(const std::string& name) {
    std::string out;
    // A line feed in the name would otherwise end the header early and leave the rest as a line of
    // its own. The cast keeps UTF-8 bytes, negative where char is signed, from being replaced too.
    for (const char c : name) out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    return out.empty() ? std::string("KPAL") : out;
}

std::vector<std::uint8_t> text_bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::uint8_t> gimp_file(std::span<const Rgb> colours, const std::string& name) {
    // read_gimp skips all of these lines: the first as the signature, two as headers with a colon,
    // the last as a comment.
    std::string text = "GIMP Palette\nName: " + header_name(name) + "\nColumns: 16\n#\n";
    for (const Rgb c : colours) {
        char line[48];
        // Each colour is named by its own hex code, so red becomes "255   0   0", a tab and
        // "#ff0000".
        std::snprintf(line, sizeof line, "%3u %3u %3u\t#%s\n", red(c), green(c), blue(c),
                      hex_of(c).c_str());
        text += line;
    }
    return text_bytes(text);
}

// JASC-PAL files end their lines in CR LF, as the tools that read them expect.
std::vector<std::uint8_t> jasc_file(std::span<const Rgb> colours) {
    std::string text = "JASC-PAL\r\n0100\r\n" + std::to_string(colours.size()) + "\r\n";
    for (const Rgb c : colours) text += decimal_line(c, " ") + "\r\n";
    return text_bytes(text);
}

std::vector<std::uint8_t> hex_file(std::span<const Rgb> colours) {
    std::string text;
    for (const Rgb c : colours) text += hex_of(c) + "\n";
    return text_bytes(text);
}

// Always the 772-byte form, which says how many of the 256 entries count.
std::vector<std::uint8_t> act_file(std::span<const Rgb> colours, std::optional<int> transparent) {
    std::vector<std::uint8_t> out(772, 0);
    // Colours past 256 are dropped, so the triplets cannot run into the count at byte 768. Entries
    // beyond the count stay zero.
    const std::size_t count = std::min<std::size_t>(colours.size(), 256);
    for (std::size_t i = 0; i < count; ++i) {
        out[i * 3] = static_cast<std::uint8_t>(red(colours[i]));
        out[i * 3 + 1] = static_cast<std::uint8_t>(green(colours[i]));
        out[i * 3 + 2] = static_cast<std::uint8_t>(blue(colours[i]));
    }
    // 0xFFFF stands for no transparent entry, as it lies outside the indices 0 to 255.
    const unsigned t = transparent ? static_cast<unsigned>(*transparent) : 0xFFFFu;
    // High byte first: 256 colours are stored as 1, 0 and 16 colours as 0, 16.
    out[768] = static_cast<std::uint8_t>(count >> 8);
    out[769] = static_cast<std::uint8_t>(count);
    out[770] = static_cast<std::uint8_t>(t >> 8);
    out[771] = static_cast<std::uint8_t>(t);
    return out;
}

}  // namespace

// The order matters, with the weakest evidence last. A hex list of 96 lines, each six digits and
// CR LF, is exactly 768 bytes long and would pass for an Adobe table if size were tested before
// content.
std::optional<FileKind> recognise(std::span<const std::uint8_t> bytes) {
    const std::string_view text = as_text(bytes);
    if (first_line_is(text, "GIMP Palette")) return FileKind::gimp;
    if (first_line_is(text, "JASC-PAL")) return FileKind::jasc;
    // The length test comes first because substr(8, 4) throws when the text is shorter than 8
    // bytes.
    if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && as_text(bytes).substr(8, 4) == "PAL ")
        return FileKind::riff;
    if (has_picture_signature(bytes)) return std::nullopt;
    if (looks_like_hex_list(text)) return FileKind::hex;
    if (bytes.size() == 768 || bytes.size() == 772) return FileKind::act;
    return std::nullopt;
}

ReadResult read_palette(FileKind kind, std::span<const std::uint8_t> bytes) {
    switch (kind) {
        case FileKind::gimp:
            return read_gimp(as_text(bytes));
        case FileKind::jasc:
            return read_jasc(as_text(bytes));
        case FileKind::riff:
            return read_riff(bytes);
        case FileKind::hex:
            return read_hex(as_text(bytes));
        case FileKind::act:
            return read_act(bytes);
    }
    // Reached only with a value that is none of the enumerators.
    return malformed("unknown palette kind");
}

// Never answers riff, since .pal stands for JASC-PAL when writing.
std::optional<FileKind> kind_for_name(const std::string& path) {
    const std::string ext = ends_in_lower(path, 4);
    if (ext == ".gpl") return FileKind::gimp;
    if (ext == ".pal") return FileKind::jasc;
    if (ext == ".hex") return FileKind::hex;
    if (ext == ".act") return FileKind::act;
    return std::nullopt;
}

// The name is used only for GIMP and the transparent index only for Adobe tables; the other
// formats drop them silently.
std::vector<std::uint8_t> write_palette(FileKind kind, std::span<const Rgb> colours,
                                        const std::string& name, std::optional<int> transparent) {
    switch (kind) {
        case FileKind::gimp:
            return gimp_file(colours, name);
        case FileKind::riff:  // .pal files are written as JASC-PAL
        case FileKind::jasc:
            return jasc_file(colours);
        case FileKind::hex:
            return hex_file(colours);
        case FileKind::act:
            return act_file(colours, transparent);
    }
    return {};
}

const char* kind_name(FileKind kind) {
    switch (kind) {
        case FileKind::gimp:
            return "GIMP palette";
        case FileKind::jasc:
            return "JASC-PAL palette";
        case FileKind::riff:
            return "RIFF palette";
        case FileKind::hex:
            return "hex list";
        case FileKind::act:
            return "Adobe colour table";
    }
    return "palette";
}

// Three outcomes: nothing when the kind is unknown, so the caller can try the bytes as something
// else; an error when the kind is known but the content is malformed; otherwise the colours.
std::optional<ReadResult> read_recognised(std::span<const std::uint8_t> bytes) {
    const auto kind = recognise(bytes);
    if (!kind) return std::nullopt;
    ReadResult read = read_palette(*kind, bytes);
    if (!read) return malformed(std::string(kind_name(*kind)) + ", " + read.error().message);
    return read;
}

bool palette_file_name_known(const std::string& path) {
    // The two tests do not overlap: the last four characters of "x.kpal" are "kpal", without the
    // dot that ".pal" needs.
    return kind_for_name(path).has_value() || ends_in_lower(path, 5) == ".kpal";
}

std::string palette_name(const std::string& path) {
    // Both separators count on every platform. Cutting the directory first keeps a dot in it from
    // being taken for the extension's.
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // Only the last extension goes: "a.b.gpl" gives "a.b". A name whose only dot comes first, such
    // as ".gpl", stays whole.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::optional<std::vector<std::uint8_t>> palette_file_for_name(const std::string& path,
                                                               std::span<const Rgb> colours,
                                                               std::optional<int> transparent) {
    const auto kind = kind_for_name(path);
    if (!kind) return std::nullopt;
    return write_palette(*kind, colours, palette_name(path), transparent);
}

}  // namespace palette
