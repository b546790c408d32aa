// SPDX-License-Identifier: GPL-3.0-or-later
// Palette files of other tools: recognised by content, read with the line or
// byte of every fault named, written so that reading gives the colours back.
#include "palette/palette_file.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/test_helpers.hpp"

namespace {

using palette::FileKind;
using palette::Rgb;
using Bytes = std::vector<std::uint8_t>;

// Red sits in the lowest byte, then green, then blue: rgb(0, 128, 255) is 0xFF8000. Nothing masks
// the arguments, so a level above 255 would spill into the next channel.
constexpr Rgb rgb(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); }

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Builds a RIFF palette in memory. The count is passed apart from the colours so that a case can
// make the two disagree. Without the extra chunk the offsets are fixed: "data" at 12, its size at
// 16, the version at 20, the count at 22 and the first colour at 24, which are the places the
// error cases expect to be named.
Bytes riff(std::uint16_t version, std::uint16_t count, const std::vector<Rgb>& colours,
           bool extra_chunk = false) {
    Bytes data = {static_cast<std::uint8_t>(version), static_cast<std::uint8_t>(version >> 8),
                  static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)};
    for (Rgb c : colours) {
        // Four bytes for each colour: red, green, blue and a zero. Three colours with the version
        // and count before them make 16 bytes of content.
        data.insert(data.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                                 static_cast<std::uint8_t>(c >> 16), 0});
    }
    Bytes body = text("PAL ");
    const auto chunk = [&](const std::string& id, const Bytes& content) {
        body.insert(body.end(), id.begin(), id.end());
        const auto n = static_cast<std::uint32_t>(content.size());
        // Sizes are stored lowest byte first, so 16 becomes 10 00 00 00.
        for (int s = 0; s < 32; s += 8) body.push_back(static_cast<std::uint8_t>(n >> s));
        body.insert(body.end(), content.begin(), content.end());
        // RIFF chunks start at even offsets. The padding byte is not counted in the chunk's own
        // size, so a reader has to skip it separately.
        if (n & 1) body.push_back(0);
    };
    // Three bytes of content, an odd number, so the reader must step over the padding too: this
    // chunk takes 8 + 3 + 1 bytes and "data" then starts at 24 instead of 12.
    if (extra_chunk) chunk("INFO", Bytes{1, 2, 3});
    chunk("data", data);
    Bytes out = text("RIFF");
    // The outer size covers "PAL " and the chunks with their padding, but not the eight bytes of
    // "RIFF" and the size itself. For three colours it is 4 + 8 + 16 = 28, in a file of 36 bytes.
    const auto n = static_cast<std::uint32_t>(body.size());
    for (int s = 0; s < 32; s += 8) out.push_back(static_cast<std::uint8_t>(n >> s));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Builds 256 triples of red, green and blue, 768 bytes in all, with zeros after the given colours.
// At most 256 colours may be passed, as the size is fixed before they are written.
Bytes act(const std::vector<Rgb>& colours, std::optional<std::uint16_t> count) {
    Bytes out(768, 0);
    for (std::size_t i = 0; i < colours.size(); ++i) {
        out[i * 3] = static_cast<std::uint8_t>(colours[i]);
        out[i * 3 + 1] = static_cast<std::uint8_t>(colours[i] >> 8);
        out[i * 3 + 2] = static_cast<std::uint8_t>(colours[i] >> 16);
    }
    // With a count the file grows to 772 bytes. The count goes highest byte first, unlike in RIFF:
    // 3 becomes 00 03, and 257 becomes 01 01. Without a count there is no trailer at all.
    if (count) {
        out.insert(out.end(), {static_cast<std::uint8_t>(*count >> 8),
                               static_cast<std::uint8_t>(*count), 0xFF, 0xFF});
    }
    return out;
}

// One file and what must come of it. A non-null error_part selects the refusal branch of the test,
// and colours is then ignored.
struct ReadCase {
    const char* name;
    Bytes bytes;
    FileKind kind;
    std::vector<Rgb> colours;  // when it reads
    const char* error_part;    // when it does not
};

class PaletteFiles : public ::testing::TestWithParam<ReadCase> {};

// Recognition must succeed for the malformed files as well: the kind is settled from the content
// first, and only reading may then refuse the file.
TEST_P(PaletteFiles, AreRecognisedAndReadOrRefusedWithTheirPlace) {
    const ReadCase& c = GetParam();
    const auto kind = palette::recognise(c.bytes);
    // Has to be an ASSERT, because the next lines dereference the optional.
    ASSERT_TRUE(kind.has_value());
    EXPECT_EQ(*kind, c.kind);
    const auto read = palette::read_palette(*kind, c.bytes);
    if (c.error_part) {
        ASSERT_FALSE(read.ok());
        const std::string& why = read.error().message;
        EXPECT_NE(why.find(c.error_part), std::string::npos) << why;
        // The message may quote text from the file, but it must stay on one line.
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    } else {
        ASSERT_TRUE(read.ok()) << read.error().message;
        EXPECT_EQ(read.value(), c.colours);
    }
}

// Red comes twice on purpose: a reader that dropped repeated colours or sorted them would fail
// every case that uses this list.
const std::vector<Rgb> k_three = {rgb(255, 0, 0), rgb(0, 128, 255), rgb(255, 0, 0)};
// Without a trailer nothing tells used entries from unused ones, so a 768-byte file reads as all
// 256 colours, with the zeros as black.
const std::vector<Rgb> k_act_all = [] {
    std::vector<Rgb> all(256, 0);
    all[0] = rgb(1, 2, 3);
    return all;
}();

// The jasc case ends with "255 0 0 255": a fourth number is accepted and ignored. Hex lines of
// eight digits lose their first two, so FF0080FF gives rgb(0, 128, 255), just as 0080ff does. In
// riff_count_past_data the header promises five colours over the bytes of three, and the fault is
// placed at byte 24, where the colours begin.
INSTANTIATE_TEST_SUITE_P(
    Cases, PaletteFiles,
    ::testing::Values(
        ReadCase{"gimp",
                 text("GIMP Palette\nName: Test\nColumns: 4\n#\n# a comment\n255   0   0\tRed\n"
                      "  0 128 255\n\n255 0 0 Red again\n"),
                 FileKind::gimp, k_three, nullptr},
        ReadCase{"gimp_crlf_and_bom",
                 text("\xEF\xBB\xBFGIMP Palette\r\n255 0 0\r\n0 128 255\r\n255 0 0\r\n"),
                 FileKind::gimp, k_three, nullptr},
        ReadCase{"gimp_level_too_high",
                 text("GIMP Palette\nName: x\n1 2 3\n12 300 4 Bad\n"),
                 FileKind::gimp,
                 {},
                 "line 4: \"12 300 4 Bad\""},
        ReadCase{"gimp_two_numbers", text("GIMP Palette\n10 20\n"), FileKind::gimp, {}, "line 2"},
        ReadCase{"gimp_control_characters_escaped",
                 text("GIMP Palette\n\x1b[31m\n"),
                 FileKind::gimp,
                 {},
                 "\\x1B[31m"},
        ReadCase{
            "gimp_empty", text("GIMP Palette\nName: none\n"), FileKind::gimp, {}, "no colours"},
        ReadCase{"jasc", text("JASC-PAL\r\n0100\r\n3\r\n255 0 0\r\n0 128 255\r\n255 0 0 255\r\n"),
                 FileKind::jasc, k_three, nullptr},
        ReadCase{"jasc_short",
                 text("JASC-PAL\n0100\n4\n255 0 0\n0 128 255\n"),
                 FileKind::jasc,
                 {},
                 "after 2 of its 4 colours"},
        ReadCase{
            "jasc_bad_version", text("JASC-PAL\n0200\n1\n1 2 3\n"), FileKind::jasc, {}, "line 2"},
        ReadCase{"jasc_bad_count", text("JASC-PAL\n0100\n300\n"), FileKind::jasc, {}, "line 3"},
        ReadCase{"jasc_too_many_lines",
                 text("JASC-PAL\n0100\n1\n1 2 3\n4 5 6\n"),
                 FileKind::jasc,
                 {},
                 "line 5"},
        ReadCase{"jasc_bad_colour",
                 text("JASC-PAL\n0100\n2\n1 2 3\n4 x 6\n"),
                 FileKind::jasc,
                 {},
                 "line 5: \"4 x 6\""},
        ReadCase{"riff", riff(0x0300, 3, k_three), FileKind::riff, k_three, nullptr},
        ReadCase{"riff_after_another_chunk", riff(0x0300, 3, k_three, true), FileKind::riff,
                 k_three, nullptr},
        ReadCase{"riff_count_past_data", riff(0x0300, 5, k_three), FileKind::riff, {}, "byte 24"},
        ReadCase{"riff_bad_version", riff(0x0200, 3, k_three), FileKind::riff, {}, "byte 20"},
        ReadCase{"riff_no_colours", riff(0x0300, 0, {}), FileKind::riff, {}, "byte 22"},
        ReadCase{"hex_lospec", text("ff0000\n0080ff\nFF0000\n"), FileKind::hex, k_three, nullptr},
        ReadCase{"hex_paint_net",
                 text("; paint.net Palette File\r\n; Colors: 3\r\nFFFF0000\r\nFF0080FF\r\n"
                      "FFFF0000\r\n"),
                 FileKind::hex, k_three, nullptr},
        ReadCase{"hex_with_hashes", text("#ff0000\n#0080ff\n\n#ff0000\n"), FileKind::hex, k_three,
                 nullptr},
        ReadCase{"hex_bad_line", text("ff0000\n0080fg\n"), FileKind::hex, {}, "line 2: \"0080fg\""},
        ReadCase{"act_768", act({rgb(1, 2, 3)}, std::nullopt), FileKind::act, k_act_all, nullptr},
        ReadCase{"act_772_counted", act(k_three, 3), FileKind::act, k_three, nullptr},
        ReadCase{"act_772_bad_count", act(k_three, 257), FileKind::act, {}, "byte 768"}),
    testing_support::CaseName());

// A plain TEST may share the name PaletteFiles with the parameterised suite only because that one
// is registered as "Cases/PaletteFiles"; GoogleTest refuses one suite name with two fixture
// classes.
TEST(PaletteFiles, MoreThan256ColoursAreRefusedAtTheLineOfThe257th) {
    std::string gimp = "GIMP Palette\n";
    std::string hex;
    for (int i = 0; i < 257; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "%06x\n", i);
        hex += line;
        // The remainder keeps the last level valid: 256 would be refused as a bad level, not as
        // one colour too many. It wraps to 0 and repeats the first colour, so repeated colours
        // count towards the limit.
        gimp += std::to_string(i % 256) + " 0 0\n";
    }
    for (const auto& [kind, bytes, line] : {std::tuple{FileKind::gimp, text(gimp), "line 258"},
                                            std::tuple{FileKind::hex, text(hex), "line 257"}}) {
        const auto read = palette::read_palette(kind, bytes);
        ASSERT_FALSE(read.ok());
        EXPECT_NE(read.error().message.find(line), std::string::npos) << read.error().message;
    }
}

// What is not a palette file of another tool: pictures (also of 768 bytes),
// a text that is no hex list, a file of another size.
TEST(PaletteFiles, PicturesAndOtherFilesAreNotTakenForPalettes) {
    // Exactly the size of a colour table without a trailer, so only the first two bytes can tell
    // it from a palette.
    Bytes bmp768(768, 0);
    bmp768[0] = 'B', bmp768[1] = 'M';
    // Size and trailer are both those of a valid counted table (00 01 FF FF). The signature copied
    // over the first bytes must outweigh them.
    Bytes png772 = act({}, 1);
    const Bytes signature = {0x89, 'P', 'N', 'G'};
    std::copy(signature.begin(), signature.end(), png772.begin());
    for (const Bytes& b : {bmp768, png772, text("hello\nworld\n"), Bytes(700, 7), Bytes{}}) {
        EXPECT_FALSE(palette::recognise(b).has_value()) << b.size();
    }
}

// Written files read back to the same colours, and carry what the owning
// tool looks for.
TEST(PaletteFiles, WrittenFilesReadBackTheSameColours) {
    // 18, 52 and 86 are 0x12, 0x34 and 0x56, so the hex line "123456" shows the order of the
    // channels. Black stands first and last to show that a repeat is kept.
    const std::vector<Rgb> colours = {rgb(0, 0, 0), rgb(255, 255, 255), rgb(18, 52, 86),
                                      rgb(0, 0, 0)};
    for (const auto& [name, head] : {std::pair{"p.gpl", std::string("GIMP Palette\nName: p\n")},
                                     std::pair{"P.PAL", std::string("JASC-PAL\r\n0100\r\n4\r\n")},
                                     std::pair{"p.hex", std::string("000000\nffffff\n123456\n")},
                                     std::pair{"p.act", std::string()}}) {
        SCOPED_TRACE(name);
        const auto kind = palette::kind_for_name(name);
        ASSERT_TRUE(kind.has_value());
        const Bytes bytes = palette::write_palette(*kind, colours, "p");
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(head.size())), head);
        // Writer and recogniser must agree on the kind, or a saved file could not be opened by its
        // content.
        ASSERT_EQ(palette::recognise(bytes), kind);
        const auto read = palette::read_palette(*kind, bytes);
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(read.value(), colours);
    }
    // The trailer holds the number of colours, 4, and then the last argument, 2, each highest byte
    // first. They follow the full 768 bytes, although only four colours are in use.
    const Bytes act = palette::write_palette(FileKind::act, colours, "p", 2);
    ASSERT_EQ(act.size(), 772u);
    EXPECT_EQ(Bytes(act.begin() + 768, act.end()), (Bytes{0, 4, 0, 2}));
    EXPECT_FALSE(palette::kind_for_name("p.png").has_value());
}

// Saving goes by the name: which names can be saved, the palette's name in
// the file, and the bytes of the kind the extension asks for (nothing for
// .kpal, which the caller writes as a picture, nor for other names).
TEST(PaletteFiles, SavedByTheNamesExtension) {
    const std::vector<Rgb> colours = {rgb(1, 2, 3), rgb(250, 251, 252)};
    // An empty kind beside known = true marks .kpal: the name can be saved, but no bytes are
    // produced here. The rows also pin that a dot in a folder name is no extension, that a
    // backslash separates folders, that the palette's name keeps its case, and that ".gpl" alone
    // is both extension and name.
    const struct {
        const char* path;
        bool known;
        std::optional<FileKind> kind;
        const char* name;
    } cases[] = {
        {"art/sprites.gpl", true, FileKind::gimp, "sprites"},
        {"C:\\pal\\GAME.PAL", true, FileKind::jasc, "GAME"},
        {"x.Hex", true, FileKind::hex, "x"},
        {"dir.v2/table.act", true, FileKind::act, "table"},
        {"out.kpal", true, std::nullopt, "out"},
        {"OUT.KPAL", true, std::nullopt, "OUT"},
        {"out.Kpal", true, std::nullopt, "out"},
        {"picture.png", false, std::nullopt, "picture"},
        {".gpl", true, FileKind::gimp, ".gpl"},
        {"plain", false, std::nullopt, "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(palette::palette_file_name_known(c.path), c.known);
        EXPECT_EQ(palette::palette_name(c.path), c.name);
        const auto bytes = palette::palette_file_for_name(c.path, colours, std::nullopt);
        ASSERT_EQ(bytes.has_value(), c.kind.has_value());
        if (c.kind) {
            // Passing std::nullopt must give the same bytes as leaving out the last argument of
            // write_palette.
            EXPECT_EQ(*bytes, palette::write_palette(*c.kind, colours, c.name));
        }
    }
}

// Read by content: a palette file's colours, a malformed one's reason led by
// its kind, and nothing for bytes of no palette kind.
TEST(PaletteFiles, ReadByContentNamesTheKindOfAFault) {
    // The result has two layers: an empty optional means no palette kind was recognised, while a
    // failed result inside it means a known kind with a fault.
    const auto good = palette::read_recognised(text("GIMP Palette\n1 2 3 a\n"));
    ASSERT_TRUE(good.has_value());
    ASSERT_TRUE(good->ok()) << good->error().message;
    EXPECT_EQ(good->value(), std::vector<Rgb>{rgb(1, 2, 3)});
    const auto bad = palette::read_recognised(text("JASC-PAL\n0100\n2\n1 2 3\n"));
    ASSERT_TRUE(bad.has_value());
    ASSERT_FALSE(bad->ok());
    // rfind from position 0 can match only at the very start, so this checks that the message
    // begins with the text.
    EXPECT_EQ(bad->error().message.rfind("JASC-PAL palette, line 5: ", 0), 0u)
        << bad->error().message;
    EXPECT_FALSE(palette::read_recognised(text("hello\nworld\n")).has_value());
}

// GIMP's own palettes, as Debian's gimp-data installs them.
TEST(PaletteFiles, GimpsOwnPalettesRead) {
    const std::filesystem::path folder = "/usr/share/gimp/2.0/palettes";
    if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "gimp-data is not installed";
    int read_files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".gpl") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        SCOPED_TRACE(entry.path().string());
        ASSERT_EQ(palette::recognise(bytes), FileKind::gimp);
        const auto read = palette::read_palette(FileKind::gimp, bytes);
        if (!read) {
            // GIMP's palettes of more than 256 colours are the one thing refused.
            const std::string& why = read.error().message;
            EXPECT_NE(why.find("more than 256"), std::string::npos) << why;
            // A refused file has no value to look at, and it does not count as read.
            continue;
        }
        EXPECT_FALSE(read.value().empty());
        ++read_files;
    }
    // Without this the test would pass on a folder that holds no .gpl file, or one where every
    // file was refused.
    EXPECT_GT(read_files, 0);
}

}  // namespace
