// SPDX-License-Identifier: GPL-3.0-or-later
// kpal-export as a user runs it: indexed PNG files checked palette for
// palette and pixel for pixel against the KPAL file, C headers compiled and
// unpacked, the command line, and the round trip through the converter.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "exporter/export.hpp"
#include "format-cpp/reader.hpp"
#include "format-cpp/writer.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_helpers.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::ProgramResult;
using testing_support::read_bytes;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::VectorSink;
using testing_support::write_bytes;

// Runs the kpal-export program itself as a child process, so the tests see what a user sees: exit
// code, standard output and standard error. Tests that pass relative names such as "a.kpal" must
// also pass folder, the directory those names are resolved in and where default outputs land.
// Tests that leave it out use full paths.
ProgramResult run_export(const std::vector<std::string>& args, const std::string& folder = {}) {
    return run_program(KPAL_EXPORT_PATH, args, {}, 60, folder);
}

// A picture in pixel order (bottom row first), as the KPAL writer takes it.
struct Kpal {
    // The size, palette and indices belong together: indices must hold width * height entries, and
    // index 0 is the bottom left pixel. Colours carry red in the low byte, so 0x0000FF is red and
    // 0xFF0000 is blue.
    int width;
    int height;
    std::vector<format::Rgb> palette;
    Bytes indices;
};

// Builds a repeatable picture with exactly the given number of palette entries. The factor 0x10305
// is odd, so the masked products of up to 256 entries all differ, and a swapped or shifted palette
// entry shows in a comparison. The first entry is 0x010305: red 5, green 3, blue 1.
Kpal pattern(int width, int height, int colours) {
    Kpal k{width, height, {}, {}};
    for (int i = 0; i < colours; ++i)
        k.palette.push_back(static_cast<format::Rgb>(0x10305 * (i + 1)) & 0xFFFFFF);
    // The modulus keeps indices inside the palette, so colours must be at least 1 when there are
    // pixels. The i / width term shifts rows against each other for many sizes: in a 7 x 3 picture
    // of 3 colours row 0 starts with 0 and row 1 with (49 + 1) % 3 = 2, so rows in the wrong order
    // are noticed.
    for (int i = 0; i < width * height; ++i)
        k.indices.push_back(static_cast<std::uint8_t>((i * 7 + i / width) % colours));
    return k;
}

// Writes the picture into memory rather than to disk, so that tests can damage or cut the bytes
// before saving them. The check is EXPECT and not ASSERT because a fatal assertion needs a
// function returning void; after a failure the bytes collected so far are still returned.
Bytes kpal_bytes(const Kpal& k) {
    VectorSink sink;
    EXPECT_TRUE(format::write_kpal(sink, k.width, k.height, k.palette, k.indices));
    return sink.bytes;
}

// An indexed PNG as it stands: palette entries and one index a pixel, top row first.
struct IndexedPng {
    // read_rows appends to palette, so a reading must start from a fresh object; a reused one
    // would keep the colours of the picture before.
    int width = 0;
    int height = 0;
    // The depth stored in the file, 1 to 8. The indices below are unpacked to a byte each, so this
    // is the one place where the packing of the file can still be seen.
    int bit_depth = 0;
    std::vector<format::Rgb> palette;
    Bytes indices;
};

// Owns the libpng structures and the open file for one reading, so that each early return of the
// functions below releases whatever had been set up by then.
struct PngReading {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::FILE* file = nullptr;
    ~PngReading() {
        // The info pointer may still be null when creating it failed, so the read structure is
        // then destroyed alone.
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        if (file) std::fclose(file);
    }
};

// Does the part of the reading in which libpng may fail. No error handler is installed, so libpng
// reports an error by longjmp, which runs no destructors on its way. That is why this function
// keeps no local object with a destructor: the row pointers and the PngReading belong to the
// caller. On false, out may be partly filled.
bool read_rows(png_structp png, png_infop info, IndexedPng& out, std::vector<png_bytep>& rows) {
    // The first pass returns 0 and goes on; an error in a libpng call further down comes back here
    // with a nonzero value. This must stand before the first call that can fail.
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    // A true colour or grey file is rejected instead of being converted, as the tests are about
    // the stored indices.
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE) return false;
    out.width = static_cast<int>(png_get_image_width(png, info));
    out.height = static_cast<int>(png_get_image_height(png, info));
    // Must be asked before png_read_update_info, after which libpng reports the depth of the
    // unpacked rows.
    out.bit_depth = png_get_bit_depth(png, info);
    png_colorp entries = nullptr;
    int count = 0;
    // The entries stay the property of the info structure, so they are copied out into the result.
    png_get_PLTE(png, info, &entries, &count);
    for (int i = 0; i < count; ++i)
        out.palette.push_back(
            format::palette_colour(entries[i].red, entries[i].green, entries[i].blue));
    // Spreads samples of 1, 2 or 4 bits over a byte each without scaling them, so the byte 0x4E at
    // 2 bits becomes 1, 0, 3, 2. The update call has to follow, or the row layout libpng works
    // with would not include this change.
    png_set_packing(png);
    png_read_update_info(png, info);
    out.indices.resize(static_cast<std::size_t>(out.width) * out.height);
    rows.resize(static_cast<std::size_t>(out.height));
    // The pointers lead into out.indices, so the vector must have its final size before this loop
    // and must not grow until the image is read.
    for (int y = 0; y < out.height; ++y) rows[y] = out.indices.data() + y * out.width;
    png_read_image(png, rows.data());
    // Reads on through the closing chunks, so a file that breaks off after its pixels counts as
    // unreadable too.
    png_read_end(png, nullptr);
    return true;
}

// Opens the file and sets up libpng, then hands over to read_rows. The objects with destructors
// live here, outside the frame that calls setjmp, and are cleaned up on success and failure alike.
// A missing file gives false, which the tests assert on.
bool read_indexed_png(const std::string& path, IndexedPng& out) {
    PngReading r;
    std::vector<png_bytep> rows;
    r.file = std::fopen(path.c_str(), "rb");
    if (!r.file) return false;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!r.png) return false;
    r.info = png_create_info_struct(r.png);
    if (!r.info) return false;
    png_init_io(r.png, r.file);
    return read_rows(r.png, r.info, out, rows);
}

// The KPAL picture's indices top row first.
Bytes top_first(const Kpal& k) {
    // Copies whole rows from the last stored one down to the first. For a 3 x 2 picture holding 0
    // 0 0, 0 0 1 the result is 0 0 1, 0 0 0. This turns the KPAL order into the order of PNG files
    // and C headers.
    Bytes out;
    for (int y = k.height - 1; y >= 0; --y)
        out.insert(out.end(), k.indices.begin() + y * k.width,
                   k.indices.begin() + (y + 1) * k.width);
    return out;
}

// One picture to generate with pattern() and the bit depth its PNG must have.
struct PngCase {
    const char* name;
    int width, height, colours, bits;
};

// The colour counts sit on both sides of the depth limits: 2 still fits 1 bit while 3 needs 2, and
// 16 still fits 4 bits while 17 needs 8. Several widths do not fill their last byte, for example 9
// pixels at 1 bit, which covers the padding at the end of a row.
TEST(KpalExportPng, SamePaletteAndIndicesAtTheFewestBits) {
    const PngCase cases[] = {
        {"one_colour", 5, 3, 1, 1},          {"two_colours", 9, 2, 2, 1},
        {"three_colours", 7, 3, 3, 2},       {"sixteen_colours", 13, 5, 16, 4},
        {"seventeen_colours", 3, 40, 17, 8}, {"all_256", 64, 33, 256, 8},
    };
    TempDir dir;
    for (const PngCase& c : cases) {
        const Kpal k = pattern(c.width, c.height, c.colours);
        const std::string input = dir.file(std::string(c.name) + ".kpal");
        write_bytes(input, kpal_bytes(k));
        // With no output option the PNG goes beside the input under the full input name plus
        // ".png", so in.kpal gives in.kpal.png.
        const ProgramResult r = run_export({input});
        ASSERT_EQ(r.exit_code, 0) << c.name << r.err;
        EXPECT_EQ(r.err, "") << c.name;
        // Declared inside the loop on purpose, since read_rows appends colours to whatever palette
        // it is given.
        IndexedPng png;
        ASSERT_TRUE(read_indexed_png(input + ".png", png)) << c.name;
        EXPECT_EQ(png.width, c.width) << c.name;
        EXPECT_EQ(png.height, c.height) << c.name;
        EXPECT_EQ(png.bit_depth, c.bits) << c.name;
        EXPECT_EQ(png.palette, k.palette) << c.name;
        EXPECT_EQ(png.indices, top_first(k)) << c.name;
    }
}

TEST(KpalExportPng, IndicesBeyondThePaletteGetBlackEntries) {
    // The viewer shows index 5 of a two-colour palette black; so does the PNG,
    // whose palette grows to six entries, and one warning line says so.
    Bytes file = kpal_bytes({2, 1, {0x0000FF, 0x00FF00}, {0, 1}});
    file.back() = 5;  // raw data: the last pixel
    TempDir dir;
    write_bytes(dir.file("a.kpal"), file);
    const ProgramResult r = run_export({dir.file("a.kpal")});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("warning: indices beyond the palette of 2 colours"), std::string::npos);
    IndexedPng png;
    ASSERT_TRUE(read_indexed_png(dir.file("a.kpal.png"), png));
    // The highest index used decides the size: index 5 needs 5 + 1 = 6 entries, the two stored
    // ones followed by four black ones.
    EXPECT_EQ(png.palette, (std::vector<format::Rgb>{0x0000FF, 0x00FF00, 0, 0, 0, 0}));
    EXPECT_EQ(png.indices, (Bytes{0, 5}));
}

// The alpha of each palette entry as tRNS gives it (255 where it says nothing).
std::vector<int> entry_alpha(const std::string& path) {
    // A failure on the way returns an empty list, which matches none of the expected lists, so the
    // comparison in the test reports it.
    PngReading r;
    std::vector<int> alpha;
    r.file = std::fopen(path.c_str(), "rb");
    if (!r.file) return alpha;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    r.info = r.png ? png_create_info_struct(r.png) : nullptr;
    // Errors raised after this point land here. The list is filled after the last call that reads
    // from the file, so it is still empty then.
    if (!r.info || setjmp(png_jmpbuf(r.png))) return alpha;
    png_init_io(r.png, r.file);
    // Reading stops at the first pixel data. That is enough, because PNG requires both PLTE and
    // tRNS to come before it.
    png_read_info(r.png, r.info);
    png_colorp entries = nullptr;
    int count = 0;
    png_get_PLTE(r.png, r.info, &entries, &count);
    png_bytep trans = nullptr;
    int trans_count = 0;
    // A result of 0 means that the file has no tRNS chunk; the count of 0 then makes every entry
    // opaque in the loop below.
    if (!png_get_tRNS(r.png, r.info, &trans, &trans_count, nullptr)) trans_count = 0;
    // A tRNS chunk may be shorter than the palette, and entries past its end are opaque. Values
    // 255, 255, 0 for a palette of four give 255, 255, 0, 255.
    for (int i = 0; i < count; ++i) alpha.push_back(i < trans_count ? trans[i] : 255);
    return alpha;
}

// The PNG's bytes without its tRNS chunk.
Bytes without_trns(const Bytes& png) {
    // Walks the chunks and copies all but tRNS. The first 8 bytes are the PNG signature and are
    // kept as they are. As each chunk carries its own checksum, taking one out leaves the others
    // valid and the result can be compared byte for byte with a file written without transparency.
    Bytes out(png.begin(), png.begin() + std::min<std::size_t>(8, png.size()));
    // A chunk takes 12 bytes besides its data: 4 of length, 4 of type and 4 of checksum. Fewer
    // bytes than that at the end cannot be a chunk and are dropped.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        // The length is big-endian. The top byte is widened first because a shift by 24 in int
        // could reach the sign bit. A length of 13 at offset 8 puts the next chunk at 8 + 12 + 13
        // = 33.
        const std::size_t length =
            (std::size_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
        // Held to the end of the data, so that a damaged length cannot lead past it. The position
        // still moves forward on each turn, which ends the loop.
        const std::size_t end = std::min(png.size(), at + 12 + length);
        static constexpr std::uint8_t k_trns[] = {'t', 'R', 'N', 'S'};
        // The type follows the 4 length bytes, hence the offset of 4.
        if (!std::equal(k_trns, k_trns + 4, png.begin() + static_cast<std::ptrdiff_t>(at) + 4))
            out.insert(out.end(), png.begin() + at, png.begin() + end);
        at = end;
    }
    return out;
}

// Takes a PNG written without the option as the baseline, then requires the files written with it
// to equal that baseline once tRNS is removed. The indices 0, 2 and 3 cover the first entry, an
// inner one and the last.
TEST(KpalExportPng, TransparentMakesThatEntryAloneTransparent) {
    TempDir dir;
    const Kpal k = pattern(5, 3, 4);
    write_bytes(dir.file("a.kpal"), kpal_bytes(k));
    ASSERT_EQ(run_export({"a.kpal"}, dir.path().string()).exit_code, 0);
    const Bytes opaque = read_bytes(dir.file("a.kpal.png"));
    EXPECT_EQ(entry_alpha(dir.file("a.kpal.png")), (std::vector<int>{255, 255, 255, 255}));
    for (const int index : {0, 2, 3}) {
        const std::string out = std::to_string(index) + ".png";
        const ProgramResult r = run_export(
            {"--transparent", std::to_string(index), "-o", out, "a.kpal"}, dir.path().string());
        ASSERT_EQ(r.exit_code, 0) << index << r.err;
        std::vector<int> expected(4, 255);
        expected[static_cast<std::size_t>(index)] = 0;
        EXPECT_EQ(entry_alpha(dir.file(out)), expected) << index;
        // The same palette and pixels: the PNG of no transparency and a tRNS chunk.
        EXPECT_EQ(without_trns(read_bytes(dir.file(out))), opaque) << index;
        IndexedPng png;
        ASSERT_TRUE(read_indexed_png(dir.file(out), png));
        EXPECT_EQ(png.palette, k.palette);
        EXPECT_EQ(png.indices, top_first(k));
    }
}

// Compares the whole file, not the decoded picture. A different chunk order, row filter or
// compression setting fails here even though the picture would look the same.
TEST(KpalExportPng, WithoutTransparentTheBytesAreThoseOfEarlierReleases) {
    // 5 x 3 pixels of 3 colours, as kpal-export has always written them.
    const Bytes earlier = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
        0x52, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x03, 0x02, 0x03, 0x00, 0x00, 0x00, 0x26,
        0x58, 0x2d, 0x6b, 0x00, 0x00, 0x00, 0x01, 0x73, 0x52, 0x47, 0x42, 0x00, 0xae, 0xce, 0x1c,
        0xe9, 0x00, 0x00, 0x00, 0x09, 0x50, 0x4c, 0x54, 0x45, 0x05, 0x03, 0x01, 0x0a, 0x06, 0x02,
        0x0f, 0x09, 0x03, 0x26, 0x49, 0x13, 0x5b, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54,
        0x08, 0x99, 0x63, 0x90, 0x70, 0x60, 0x00, 0x23, 0x00, 0x04, 0x71, 0x01, 0x09, 0xfa, 0xf9,
        0x55, 0xe9, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    TempDir dir;
    // The expected bytes depend on what pattern(5, 3, 3) yields, so a change to its palette or
    // index formula has to come with a new table.
    write_bytes(dir.file("a.kpal"), kpal_bytes(pattern(5, 3, 3)));
    ASSERT_EQ(run_export({"a.kpal"}, dir.path().string()).exit_code, 0);
    EXPECT_EQ(read_bytes(dir.file("a.kpal.png")), earlier);
}

// ---- C headers ----

TEST(KpalExportC, HeaderHoldsSizesAndRowsPackedTopFirst) {
    // 3 x 2, top row 0 0 1, bottom row 0 0 0: one bit an index, rows top
    // first, each row a byte of its own.
    TempDir dir;
    // Indices are given bottom row first, so the last three are the top row 0 0 1. Packed from the
    // highest bit down that is 0010 0000, or 0x20, and the bottom row is 0x00. The palette comes
    // out as red, green, blue: 0x0000FF becomes FF 00 00.
    write_bytes(dir.file("in.kpal"), kpal_bytes({3, 2, {0x0000FF, 0xFF0000}, {0, 0, 0, 0, 0, 1}}));
    const ProgramResult r =
        run_export({"--c", "pic", "-o", dir.file("pic.h"), dir.file("in.kpal")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Bytes bytes = read_bytes(dir.file("pic.h"));
    const std::string text(bytes.begin(), bytes.end());
    for (const char* part :
         {"#define pic_WIDTH 3\n", "#define pic_HEIGHT 2\n", "#define pic_COLOURS 2\n",
          "#define pic_BITS 1\n",
          "pic_palette[pic_COLOURS * 3] = {\n    0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF,\n};",
          "= {\n    0x20, 0x00,\n};"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << " not in:\n" << text;
    }
}

#ifndef _WIN32

// A C program that prints what the header holds, unpacking the indices.
constexpr const char* k_unpack_program = R"(#include <stdio.h>
#include "pic.h"
int main(void) {
    const int row_bytes = (pic_WIDTH * pic_BITS + 7) / 8;
    int x, y, i;
    printf("%d %d %d %d\n", pic_WIDTH, pic_HEIGHT, pic_COLOURS, pic_BITS);
    for (i = 0; i < (int)(sizeof pic_palette / sizeof pic_palette[0]); ++i)
        printf("%X ", (unsigned)pic_palette[i]);
    printf("\n");
    for (y = 0; y < pic_HEIGHT; ++y) {
        for (x = 0; x < pic_WIDTH; ++x) {
            const int bit = x * pic_BITS;
            const unsigned byte = pic_pixels[y * row_bytes + bit / 8];
            printf("%u,", (byte >> (8 - pic_BITS - bit % 8)) & ((1u << pic_BITS) - 1));
        }
        printf("\n");
    }
    return (int)sizeof pic_pixels != pic_HEIGHT * row_bytes;
}
)";

// Rebuilds, from the source picture alone, the text k_unpack_program prints: a line of sizes, a
// line of palette values and a line for each row of indices. The format must stay in step with the
// printf calls of that program, including the space after each colour and the comma after each
// index.
std::string expected_output(const Kpal& k, int bits, bool rgb565) {
    std::string out = std::to_string(k.width) + " " + std::to_string(k.height) + " " +
                      std::to_string(k.palette.size()) + " " + std::to_string(bits) + "\n";
    char hex[16];
    for (format::Rgb c : k.palette) {
        const unsigned r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
        if (rgb565) {
            // Packs a colour into 16 bits with 5 for red, 6 for green and 5 for blue, dropping the
            // low bits. Pure red 0x0000FF gives (255 >> 3) << 11 = F800. Such a palette prints one
            // value an entry instead of three.
            std::snprintf(hex, sizeof hex, "%X ", ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
            out += hex;
        } else {
            for (unsigned v : {r, g, b}) {
                std::snprintf(hex, sizeof hex, "%X ", v);
                out += hex;
            }
        }
    }
    out += "\n";
    // The header stores its top row first, so the expected rows have to be turned round as well.
    const Bytes indices = top_first(k);
    for (int y = 0; y < k.height; ++y) {
        for (int x = 0; x < k.width; ++x) out += std::to_string(indices[y * k.width + x]) + ",";
        out += "\n";
    }
    return out;
}

// A picture for pattern(), the bits an index must take in the header, and the palette form to ask
// for.
struct HeaderCase {
    const char* name;
    int width, height, colours, bits;
    bool rgb565;
};

// Proves the header with real compilers: export, compile a small program that includes the result,
// run it and compare its output with the picture. For 11 pixels at 1 bit a row takes (11 + 7) / 8
// = 2 bytes with 5 bits left over, so the program also checks that rows start on a fresh byte.
TEST(KpalExportC, HeaderCompilesWarningFreeAndUnpacksToTheIndices) {
    // Widths that leave part of the last byte of a row empty, at each depth.
    const HeaderCase cases[] = {
        {"one_bit", 11, 3, 2, 1, false},
        {"two_bits_rgb565", 5, 4, 4, 2, true},
        {"four_bits", 3, 2, 9, 4, false},
        {"eight_bits_rgb565", 4, 3, 200, 8, true},
    };
    for (const HeaderCase& c : cases) {
        TempDir dir;
        const Kpal k = pattern(c.width, c.height, c.colours);
        write_bytes(dir.file("in.kpal"), kpal_bytes(k));
        // No output name is given, so the header is named after the identifier and lands in the
        // working folder as pic.h.
        std::vector<std::string> args = {"--c", "pic", dir.file("in.kpal")};
        if (c.rgb565) args.insert(args.begin(), "--rgb565");
        const ProgramResult exported = run_export(args, dir.path().string());
        ASSERT_EQ(exported.exit_code, 0) << c.name << exported.err;
        ASSERT_TRUE(testing_support::file_exists(dir.file("pic.h"))) << c.name;
        write_bytes(dir.file("unpack.c"), {reinterpret_cast<const std::uint8_t*>(k_unpack_program),
                                           std::char_traits<char>::length(k_unpack_program)});
        // With -Werror a single warning fails the build, so the exit code of the compiler tells
        // whether the header is free of warnings.
        const std::vector<std::string> warnings = {"-Wall", "-Wextra", "-pedantic", "-Werror"};
        // The same source is built as C99 and as C++17, since a header may be included from
        // either. The second build replaces the program of the first.
        for (const bool cplusplus : {false, true}) {
            std::vector<std::string> cc = warnings;
            cc.insert(cc.end(), {cplusplus ? "-std=c++17" : "-std=c99", "-I", dir.path().string(),
                                 "-o", dir.file("unpack")});
            // The source is named .c, so the language has to be forced for C++. The option applies
            // to files named after it and must therefore come before unpack.c.
            if (cplusplus) cc.insert(cc.end(), {"-x", "c++"});
            cc.push_back(dir.file("unpack.c"));
            const ProgramResult built =
                run_program(cplusplus ? KPAL_TEST_CXX_COMPILER : KPAL_TEST_C_COMPILER, cc);
            ASSERT_EQ(built.exit_code, 0) << c.name << (cplusplus ? " C++: " : " C: ") << built.err;
            const ProgramResult ran = run_program(dir.file("unpack"), {});
            // The program returns 1 when pic_pixels does not have exactly height times row bytes
            // elements, a mismatch that the printed indices alone would not show.
            EXPECT_EQ(ran.exit_code, 0) << c.name;
            EXPECT_EQ(ran.out, expected_output(k, c.bits, c.rgb565)) << c.name;
        }
    }
}

#endif

// ---- the command line ----

struct LineCase {
    // One command line with the exit code and the piece of error text it must produce.
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string err;  // a part of what stderr says
};

// Pins the exit codes: 2 for a command line that is refused, 1 when a file fails, 0 for success.
// The cases share one folder, and the checks after the loop look at what all the runs together
// have left in it.
TEST(KpalExportCommandLine, HabitsOfTheConverter) {
    TempDir dir;
    write_bytes(dir.file("a.kpal"), kpal_bytes(pattern(3, 2, 2)));
    write_bytes(dir.file("b.kpal"), kpal_bytes(pattern(2, 2, 3)));
    write_bytes(dir.file("not.kpal"), Bytes{'L', 'A', 'P', 'X', 1, 0, 1, 0});
    Bytes cut = kpal_bytes(pattern(40, 40, 3));
    // 1600 pixels far outweigh the header and three colours, so half the length falls within the
    // pixel data.
    cut.resize(cut.size() / 2);
    write_bytes(dir.file("cut.kpal"), cut);
    const std::string a = dir.file("a.kpal"), b = dir.file("b.kpal");
    // In transparent_beyond_the_palette, b has three entries and could take index 2, while a has
    // two and cannot. Although b comes first, the run is refused as a whole, so all palettes are
    // checked before an output is written.
    const LineCase cases[] = {
        {"no_file", {}, 2, "usage: kpal-export"},
        {"help", {"--help"}, 0, ""},
        {"version", {"--version"}, 0, ""},
        {"output_for_two_files", {"-o", dir.file("x.png"), a, b}, 2, "-o takes one KPAL file"},
        {"output_without_name", {a, "-o"}, 2, "-o needs a file name"},
        {"c_for_two_files", {"--c", "pic", a, b}, 2, "--c takes one KPAL file"},
        {"c_name_not_an_identifier", {"--c", "9lives", a}, 2, "--c takes a C identifier"},
        {"rgb565_without_c", {"--rgb565", a}, 2, "--rgb565 goes with --c"},
        {"missing_file", {dir.file("none.kpal")}, 1, "none.kpal: "},
        {"not_kpal", {dir.file("not.kpal")}, 1, "not.kpal: not a KPAL file"},
        {"cut_short", {dir.file("cut.kpal")}, 1, "cut.kpal: pixel data end early"},
        {"one_bad_among_good", {a, dir.file("none.kpal"), b}, 1, "none.kpal: "},
        {"short_help", {"-h"}, 0, ""},
        {"short_version", {"-V"}, 0, ""},
        {"quiet_and_verbose", {"-q", "--verbose", a}, 2, "--quiet and --verbose do not go"},
        {"output_and_out_dir",
         {"-o", dir.file("x.png"), "--out-dir", dir.file("d"), a},
         2,
         "-o and --out-dir do not go together"},
        {"out_dir_without_name", {a, "--out-dir"}, 2, "--out-dir needs a folder name"},
        {"stdin_twice", {"-", "-"}, 2, "- (standard input) can be read once only"},
        {"stdin_into_out_dir", {"--out-dir", dir.file("d"), "-"}, 2, "has no name to write"},
        {"transparent_not_a_number", {"--transparent", "x", a}, 2, "--transparent takes a palette"},
        {"transparent_above_255", {"--transparent=256", a}, 2, "--transparent takes a palette"},
        {"transparent_without_index", {a, "--transparent"}, 2, "--transparent needs a palette"},
        {"transparent_with_c", {"--transparent", "0", "--c", "pic", a}, 2, "not --c"},
        {"transparent_beyond_the_palette",
         {"--transparent", "2", b, a},
         2,
         "--transparent 2: " + a + " has 2 palette entries (0 to 1); nothing was written"},
        {"empty_stdin", {"-"}, 1, "kpal-export: standard input: not a KPAL file"},
        {"dash_name_after_the_end_of_options", {"--", "-x"}, 1, "kpal-export: -x: "},
    };
    for (const LineCase& c : cases) {
        const ProgramResult r = run_export(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
        if (c.exit_code == 1) {
            // One line for each failure, naming the file.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << r.err;
        }
    }
    // Of the runs above, the one expected to export b is one_bad_among_good, where b stands after
    // a missing file. Its PNG shows that a failure does not stop the files that follow.
    EXPECT_TRUE(testing_support::file_exists(b + ".png"));  // the good ones are written
    EXPECT_FALSE(testing_support::file_exists(dir.file("not.kpal.png")));
    EXPECT_FALSE(testing_support::file_exists(dir.file("cut.kpal.png")));
    EXPECT_FALSE(testing_support::file_exists(dir.file("x.png")));
    // A refused command line must not even create the output folder it names.
    EXPECT_FALSE(testing_support::file_exists(dir.file("d")));
    EXPECT_EQ(run_export({"-h"}).out, run_export({"--help"}).out);
    EXPECT_EQ(run_export({"-V"}).out, run_export({"--version"}).out);
    // "/?" is the help where Windows programs take it so, else a file name.
    const ProgramResult slash = run_export({"/?"});
#ifdef _WIN32
    EXPECT_EQ(slash.exit_code, 0) << slash.err;
    EXPECT_EQ(slash.out, run_export({"--help"}).out);
#else
    EXPECT_EQ(slash.exit_code, 1) << slash.err;
    // Searching backwards from position 0 can match at the very start alone, so this asks for a
    // prefix. The same form is used in further tests below.
    EXPECT_EQ(slash.err.rfind("kpal-export: /?: ", 0), 0u) << slash.err;
#endif
    const ProgramResult named = run_export({"-o", dir.file("named.png"), a});
    EXPECT_EQ(named.exit_code, 0);
    EXPECT_TRUE(testing_support::file_exists(dir.file("named.png")));
}

TEST(KpalExportCommandLine, FailedWriteLeavesNoFileBehind) {
    // The output path is a folder: nothing replaces it and no temporary stays.
    TempDir dir;
    write_bytes(dir.file("a.kpal"), kpal_bytes(pattern(3, 2, 2)));
    // A folder under the name of the output makes the final step of writing fail, whatever rights
    // the test runs with.
    std::filesystem::create_directory(dir.file("a.kpal.png"));
    const ProgramResult r = run_export({dir.file("a.kpal")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("a.kpal.png: "), std::string::npos) << r.err;
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    // The two entries are a.kpal and the folder a.kpal.png; a temporary file left behind would
    // make three.
    EXPECT_EQ(entries, 2u);
}

// Every file of the folder and its bytes (a link as what it leads to).
std::vector<std::pair<std::string, Bytes>> snapshot(const TempDir& dir);

// Misspellings close to a known option must name that option, while names unlike any of them get
// no suggestion. A file that could be exported is on most of the lines, so a run that merely
// skipped the unknown option would leave a PNG behind and fail the snapshot comparison.
TEST(KpalExportCommandLine, UnknownOptionIsOneLineAndTouchesNoFile) {
    struct UnknownCase {
        std::vector<std::string> args;
        // The message without the leading program name and the closing line break, both of which
        // are added for the comparison.
        const char* err;
    };
    const UnknownCase cases[] = {
        {{"--rgb656", "--c", "pic", "e.kpal"}, "unknown option --rgb656 (did you mean --rgb565?)"},
        {{"e.kpal", "--ouptut", "x.png"}, "unknown option --ouptut (did you mean --output?)"},
        {{"--verbos", "e.kpal"}, "unknown option --verbos (did you mean --verbose?)"},
        {{"-help"}, "unknown option -help (did you mean --help?)"},
        {{"--out-dirr=o", "e.kpal"}, "unknown option --out-dirr (did you mean --out-dir?)"},
        {{"--skip-existng", "e.kpal"},
         "unknown option --skip-existng (did you mean --skip-existing?)"},
        {{"e.kpal", "--frobnicate"}, "unknown option --frobnicate"},
        {{"-x", "e.kpal"}, "unknown option -x"},
        {{"--colours", "16", "e.kpal"}, "unknown option --colours"},
        {{"--quiet=yes", "e.kpal"}, "--quiet takes no value"},
    };
    for (const UnknownCase& c : cases) {
        TempDir dir;
        write_bytes(dir.file("e.kpal"), kpal_bytes(pattern(3, 2, 2)));
        const auto before = snapshot(dir);
        const ProgramResult r = run_export(c.args, dir.path().string());
        EXPECT_EQ(r.exit_code, 2) << c.err;
        // Compared whole rather than searched, which also rules out a second line such as a usage
        // text.
        EXPECT_EQ(r.err, std::string("kpal-export: ") + c.err + "\n");
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(snapshot(dir), before) << c.err;
    }
}

TEST(KpalExportCommandLine, QuietDropsWarningsAndVerboseNamesEachFileWritten) {
    TempDir dir;
    Bytes beyond = kpal_bytes({2, 1, {0x0000FF, 0x00FF00}, {0, 1}});
    beyond.back() = 5;  // an index beyond the palette: a warning
    write_bytes(dir.file("w.kpal"), beyond);
    write_bytes(dir.file("a.kpal"), kpal_bytes(pattern(3, 2, 2)));
    // One input that would cause a warning and one that is missing, so a single run shows that -q
    // drops the first message and keeps the second.
    const ProgramResult quiet = run_export({"-q", "w.kpal", "none.kpal"}, dir.path().string());
    EXPECT_EQ(quiet.exit_code, 1);
    EXPECT_EQ(quiet.err.find("warning"), std::string::npos) << quiet.err;
    EXPECT_EQ(quiet.err.rfind("kpal-export: none.kpal: ", 0), 0u) << quiet.err;  // failures stay
    EXPECT_EQ(std::count(quiet.err.begin(), quiet.err.end(), '\n'), 1) << quiet.err;
    EXPECT_TRUE(testing_support::file_exists(dir.file("w.kpal.png")));

    // The options stand on both sides of the file name here, so this also covers options that come
    // after it.
    const ProgramResult verbose =
        run_export({"--verbose", "a.kpal", "--c", "pic"}, dir.path().string());
    const ProgramResult verbose_png = run_export({"--verbose", "a.kpal"}, dir.path().string());
    ASSERT_EQ(verbose.exit_code, 0) << verbose.err;
    ASSERT_EQ(verbose_png.exit_code, 0) << verbose_png.err;
    // Takes the size from disk, so the number in the message is checked against the file really
    // written.
    const auto size_of = [&](const char* name) {
        return std::to_string(std::filesystem::file_size(dir.file(name)));
    };
    EXPECT_EQ(verbose.err,
              "kpal-export: pic.h: written, " + size_of("pic.h") + " bytes, 2 colours\n");
    EXPECT_EQ(verbose_png.err,
              "kpal-export: a.kpal.png: written, " + size_of("a.kpal.png") + " bytes, 2 colours\n");
    const ProgramResult to_stdout =
        run_export({"--verbose", "-o", "-", "a.kpal"}, dir.path().string());
    // The report goes to standard error, which keeps standard output free for the picture. The
    // expected size is that of the captured output.
    EXPECT_EQ(to_stdout.err, "kpal-export: standard output: written, " +
                                 std::to_string(to_stdout.out.size()) + " bytes, 2 colours\n");
}

// A palette of the bytes text modes change ("\n", "\r", Ctrl-Z), so that a
// stream read or written as text shows.
Kpal binary_looking() {
    Kpal k{4, 3, {0x1A0A0D, 0x0A1A0D, 0x0D0A1A}, {}};
    // Goes through the three colours in turn, so each of them is used by four of the twelve
    // pixels.
    for (int i = 0; i < 12; ++i) k.indices.push_back(static_cast<std::uint8_t>(i % 3));
    return k;
}

// First writes a PNG and a header to named files and keeps their bytes as the reference. The
// stream runs must then give exactly the same bytes, which a line break translation or a stop at
// Ctrl-Z would spoil.
TEST(KpalExportStreams, DashIsStandardInputAndOutputByteForByte) {
    TempDir dir;
    write_bytes(dir.file("e.kpal"), kpal_bytes(binary_looking()));
    ASSERT_EQ(run_export({"e.kpal"}, dir.path().string()).exit_code, 0);
    ASSERT_EQ(run_export({"--c", "pic", "e.kpal"}, dir.path().string()).exit_code, 0);
    const Bytes png = read_bytes(dir.file("e.kpal.png"));
    const Bytes header = read_bytes(dir.file("pic.h"));
    const auto bytes_of = [](const std::string& s) { return Bytes(s.begin(), s.end()); };

    const ProgramResult to_stdout = run_export({"-o", "-", "e.kpal"}, dir.path().string());
    EXPECT_EQ(to_stdout.exit_code, 0) << to_stdout.err;
    EXPECT_EQ(bytes_of(to_stdout.out), png);
    // The dash must be taken as the stream and not as the name of a file to create.
    EXPECT_FALSE(testing_support::file_exists(dir.file("-")));
    const ProgramResult c_stdout =
        run_export({"--c", "pic", "-o", "-", "e.kpal"}, dir.path().string());
    EXPECT_EQ(bytes_of(c_stdout.out), header);

    // Standard input goes to standard output unless a name is given.
    const std::string in = dir.file("e.kpal");
    const ProgramResult through = testing_support::run_program_with_input(
        KPAL_EXPORT_PATH, {"-"}, in, {}, 60, dir.path().string());
    EXPECT_EQ(through.exit_code, 0) << through.err;
    EXPECT_EQ(bytes_of(through.out), png);
    const ProgramResult named = testing_support::run_program_with_input(
        KPAL_EXPORT_PATH, {"-o", "from_stdin.png", "-"}, in, {}, 60, dir.path().string());
    EXPECT_EQ(named.exit_code, 0) << named.err;
    EXPECT_EQ(read_bytes(dir.file("from_stdin.png")), png);
    // With --c the identifier already supplies a name, so the header goes to sp.h even though the
    // picture comes from standard input.
    const ProgramResult c_named = testing_support::run_program_with_input(
        KPAL_EXPORT_PATH, {"--c", "sp", "-"}, in, {}, 60, dir.path().string());
    EXPECT_EQ(c_named.exit_code, 0) << c_named.err;
    const Bytes sp = read_bytes(dir.file("sp.h"));
    // The header names its source in its opening comment, so this one cannot equal the header made
    // from e.kpal; the wording is checked instead.
    EXPECT_NE(std::string(sp.begin(), sp.end()).find("/* sp.h: the picture of standard input,"),
              std::string::npos);

    write_bytes(dir.file("junk"), Bytes{'L', 'A', 'P', 'X', '\n'});
    const ProgramResult junk =
        testing_support::run_program_with_input(KPAL_EXPORT_PATH, {"-"}, dir.file("junk"));
    EXPECT_EQ(junk.exit_code, 1);
    EXPECT_EQ(junk.err, "kpal-export: standard input: not a KPAL file\n");
    // Nothing may reach standard output when the input is bad, since a program reading from the
    // pipe would take it for a picture.
    EXPECT_EQ(junk.out, "");
}

TEST(KpalExportOutDir, OutputsGoIntoTheFolderMadeIfMissing) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    write_bytes(dir.file("sub/a.kpal"), kpal_bytes(pattern(3, 2, 2)));
    write_bytes(dir.file("b.kpal"), kpal_bytes(pattern(2, 2, 3)));
    // The output folder has two missing levels, and both must be made. The folder part of an input
    // is dropped, so sub/a.kpal becomes out/deep/a.kpal.png.
    const ProgramResult r =
        run_export({"--out-dir", "out/deep", "sub/a.kpal", "b.kpal"}, dir.path().string());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    IndexedPng png;
    ASSERT_TRUE(read_indexed_png(dir.file("out/deep/a.kpal.png"), png));
    EXPECT_EQ(png.indices, top_first(pattern(3, 2, 2)));
    EXPECT_TRUE(testing_support::file_exists(dir.file("out/deep/b.kpal.png")));
    EXPECT_FALSE(testing_support::file_exists(dir.file("sub/a.kpal.png")));
    EXPECT_FALSE(testing_support::file_exists(dir.file("b.kpal.png")));
    EXPECT_EQ(run_export({"--out-dir=out", "--c", "pic", "b.kpal"}, dir.path().string()).exit_code,
              0);
    EXPECT_TRUE(testing_support::file_exists(dir.file("out/pic.h")));

    // Two inputs of one name would write one output: nothing is done.
    write_bytes(dir.file("a.kpal"), kpal_bytes(pattern(3, 2, 2)));
    // Since folder parts are dropped, both inputs map to clash/a.kpal.png. The second would
    // silently replace the first, so the command line is refused with code 2.
    const ProgramResult clash =
        run_export({"--out-dir", "clash", "a.kpal", "sub/a.kpal"}, dir.path().string());
    EXPECT_EQ(clash.exit_code, 2);
#ifdef _WIN32
    const std::string in_clash = "clash\\a.kpal.png";
#else
    const std::string in_clash = "clash/a.kpal.png";
#endif
    EXPECT_EQ(clash.err, "kpal-export: " + in_clash +
                             " (the output of sub/a.kpal) would overwrite " + in_clash +
                             " (the output of a.kpal); nothing was written\n");
    // The clash must be found before the output folder is created.
    EXPECT_FALSE(testing_support::file_exists(dir.file("clash")));

    // A folder that cannot be made: one line, nothing written.
    write_bytes(dir.file("plain"), Bytes{1});
    // The name is taken by an ordinary file. The command line itself is in order, so this counts
    // as a failure with code 1 and not as a usage error.
    const ProgramResult not_folder =
        run_export({"--out-dir", "plain", "b.kpal"}, dir.path().string());
    EXPECT_EQ(not_folder.exit_code, 1);
    EXPECT_EQ(not_folder.err, "kpal-export: plain: cannot create folder: is not a folder\n");
}

TEST(KpalExportOutDir, SkipExistingLeavesAnOutputThatIsThere) {
    TempDir dir;
    write_bytes(dir.file("a.kpal"), kpal_bytes(pattern(3, 2, 2)));
    write_bytes(dir.file("b.kpal"), kpal_bytes(pattern(2, 2, 3)));
    // Three bytes that are no PNG stand for an older output, so a rewrite cannot go unnoticed.
    write_bytes(dir.file("a.kpal.png"), Bytes{'o', 'l', 'd'});
    const ProgramResult r =
        run_export({"--skip-existing", "a.kpal", "b.kpal"}, dir.path().string());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "kpal-export: a.kpal.png: exists; skipped\n");
    EXPECT_EQ(read_bytes(dir.file("a.kpal.png")), (Bytes{'o', 'l', 'd'}));
    EXPECT_TRUE(testing_support::file_exists(dir.file("b.kpal.png")));
    // Both outputs exist by now, the second from the run before, so two skip notes would be due
    // and -q must drop them both.
    const ProgramResult quiet =
        run_export({"-q", "--skip-existing", "a.kpal", "b.kpal"}, dir.path().string());
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.err, "");
    // Without the option, the output is replaced as before.
    EXPECT_EQ(run_export({"a.kpal"}, dir.path().string()).exit_code, 0);
    EXPECT_NE(read_bytes(dir.file("a.kpal.png")), (Bytes{'o', 'l', 'd'}));
}

// ---- outputs onto inputs ----

struct SameFileCase {
    // A command line whose output would hit an input. As setup is a plain function pointer, its
    // lambdas cannot capture anything and must take what they need from the folder passed in.
    const char* name;
    std::vector<std::string> args;  // run in the folder
    void (*setup)(const TempDir& dir);
    const char* err;  // the line, less "kpal-export: " and "; nothing was written\n"
};

// For cases that need nothing in the folder beyond e.kpal and sub.
void no_setup(const TempDir&) {}

// Every file of the folder and its bytes (a link as what it leads to).
std::vector<std::pair<std::string, Bytes>> snapshot(const TempDir& dir) {
    // Taken before and after a run and compared, this shows any file added, removed or changed.
    // Folders themselves are not recorded. Links to folders are not entered, which keeps a link to
    // "." from leading round in circles.
    std::vector<std::pair<std::string, Bytes>> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (e.is_regular_file())
            files.emplace_back(e.path().string(), read_bytes(e.path().string()));
    }
    // A directory is listed in no fixed order, so the list is sorted to make two snapshots
    // comparable.
    std::sort(files.begin(), files.end());
    return files;
}

// The outputs are other spellings of an input, or links to it, so comparing names would not be
// enough: ./e.kpal, a hard link and a linked folder all lead to the same file. The refusal has to
// come before anything is opened for writing, or the input would be lost.
TEST(KpalExportSameFile, AnOutputThatIsAnInputOrAnotherOutputIsAUsageError) {
    const SameFileCase cases[] = {
        {"output_is_the_input",
         {"-o", "e.kpal", "e.kpal"},
         no_setup,
         "-o e.kpal would overwrite the KPAL file e.kpal"},
        {"output_is_the_input_by_dot",
         {"-o", "./e.kpal", "e.kpal"},
         no_setup,
         "-o ./e.kpal would overwrite the KPAL file e.kpal"},
        {"output_is_the_input_by_dotdot",
         {"-o", "sub/../e.kpal", "e.kpal"},
         no_setup,
         "-o sub/../e.kpal would overwrite the KPAL file e.kpal"},
        {"output_is_the_input_by_hard_link",
         {"-o", "hard.kpal", "e.kpal"},
         [](const TempDir& d) {
             // A hard link is a second name of equal standing for the same file, so resolving the
             // path does not lead back to e.kpal.
             std::filesystem::create_hard_link(d.file("e.kpal"), d.file("hard.kpal"));
         },
         "-o hard.kpal would overwrite the KPAL file e.kpal"},
        {"c_header_is_the_input",
         {"--c", "pic", "pic.h"},
         [](const TempDir& d) { std::filesystem::copy_file(d.file("e.kpal"), d.file("pic.h")); },
         "--c pic (pic.h) would overwrite the KPAL file pic.h"},
        {"output_of_one_is_another_input",
         {"e.kpal", "e.kpal.png"},
         [](const TempDir& d) {
             std::filesystem::copy_file(d.file("e.kpal"), d.file("e.kpal.png"));
         },
         "e.kpal.png (the output of e.kpal) would overwrite the KPAL file e.kpal.png"},
#ifndef _WIN32
        {"output_is_the_input_by_symbolic_link",
         {"-o", "link.kpal", "e.kpal"},
         [](const TempDir& d) { std::filesystem::create_symlink("e.kpal", d.file("link.kpal")); },
         "-o link.kpal would overwrite the KPAL file e.kpal"},
        {"output_in_a_linked_folder",
         {"-o", "here/e.kpal", "e.kpal"},
         [](const TempDir& d) { std::filesystem::create_directory_symlink(".", d.file("here")); },
         "-o here/e.kpal would overwrite the KPAL file e.kpal"},
#endif
    };
    for (const SameFileCase& c : cases) {
        TempDir dir;
        write_bytes(dir.file("e.kpal"), kpal_bytes(pattern(3, 2, 2)));
        std::filesystem::create_directory(dir.file("sub"));
        // Runs after e.kpal and sub exist, as the setups copy from or link to e.kpal, and before
        // the snapshot, so that what they add counts as part of the starting state.
        c.setup(dir);
        const auto before = snapshot(dir);
        const ProgramResult r = run_export(c.args, dir.path().string());
        EXPECT_EQ(r.exit_code, 2) << c.name << r.err;
        EXPECT_EQ(r.err, std::string("kpal-export: ") + c.err + "; nothing was written\n")
            << c.name;
        EXPECT_EQ(snapshot(dir), before) << c.name;
    }
    // Names that only look alike are other files; a file named twice is
    // exported twice, to the same bytes.
    TempDir dir;
    write_bytes(dir.file("e.kpal"), kpal_bytes(pattern(3, 2, 2)));
    write_bytes(dir.file("f.kpal"), kpal_bytes(pattern(3, 2, 2)));
    // The four runs share a folder, so a later run may find outputs of an earlier one and must
    // replace them without complaint.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-o", "e.kpal.kpal", "e.kpal"},
          {"e.kpal", "f.kpal"},
          {"--c", "e", "e.kpal"},
          {"e.kpal", "./e.kpal"}}) {
        const ProgramResult r = run_export(args, dir.path().string());
        EXPECT_EQ(r.exit_code, 0) << args[0] << r.err;
    }
}

// ---- C headers too large for a compiler ----

TEST(KpalExportC, SizeOfTheHeaderIsWhatIsWritten) {
    // Pixel arrays that end on a full line of twelve values and short of one.
    struct SizeCase {
        // Chosen around the line length of twelve values: 96 pixels at 1 bit make 12 bytes, one
        // full line; 13 pixels at 8 bits make 13, one line and one value; 30 pixels at 2 bits take
        // 8 bytes a row, so five rows make 40 values, three lines and four more.
        const char* name;
        int width, height, colours;
        bool rgb565;
    };
    const SizeCase cases[] = {
        {"one_line_exactly", 96, 1, 2, false}, {"one_value", 1, 1, 1, false},
        {"thirteen_values", 13, 1, 256, true}, {"four_bits", 7, 9, 16, false},
        {"two_bits_rgb565", 30, 5, 3, true},
    };
    TempDir dir;
    for (const SizeCase& c : cases) {
        const Kpal k = pattern(c.width, c.height, c.colours);
        format::Picture read;
        const Bytes bytes = kpal_bytes(k);
        format::MemorySource source(bytes);
        ASSERT_EQ(format::read_kpal(source, read), format::ReadStatus::ok) << c.name;
        // The exporter is called directly here, not through the program, so the picture goes
        // through the KPAL reader first to get the view it expects.
        const exporter::Picture picture{read.view(), c.colours};
        const std::string path = dir.file(std::string(c.name) + ".h");
        // The identifier and the source name are part of the text, so both count towards the size
        // and must be the same in this call and in c_header_size. The source is a name for the
        // comment in the header; no such file exists here.
        ASSERT_TRUE(exporter::write_c_header(picture, c.name, c.rgb565, "some/where.kpal", path));
        EXPECT_EQ(exporter::c_header_size(c.width, c.height, c.colours, c.name, c.rgb565,
                                          "some/where.kpal"),
                  std::filesystem::file_size(path))
            << c.name;
    }
}

TEST(KpalExportC, LargeHeadersWarnAndHugeOnesNeedForce) {
    using exporter::HeaderSize;
    using exporter::judge_c_header;
    // Both limits are inclusive: a header of exactly 64 MiB passes without a word and one of
    // exactly 1 GiB is still written with a warning. One byte more moves it to the next class.
    const std::uint64_t warn = exporter::k_c_header_warning, limit = exporter::k_c_header_limit;
    EXPECT_EQ(warn, std::uint64_t{64} << 20);
    EXPECT_EQ(limit, std::uint64_t{1} << 30);
    EXPECT_EQ(judge_c_header(warn, false), HeaderSize::fine);
    EXPECT_EQ(judge_c_header(warn + 1, false), HeaderSize::large);
    EXPECT_EQ(judge_c_header(limit, false), HeaderSize::large);
    EXPECT_EQ(judge_c_header(limit + 1, false), HeaderSize::refused);
    // Forcing lifts the refusal but not the warning.
    EXPECT_EQ(judge_c_header(limit + 1, true), HeaderSize::large);
}

// Just above the warning's threshold: written, with one warning line.
TEST(KpalExportC, HeaderAboveSixtyFourMiBIsWrittenWithAWarning) {
    // Twelve values make a line of 4 + 12 * 6 = 76 bytes with indent and line break. 11,220,000
    // values fill 935,000 lines, about 71.1 million bytes, against a threshold of 67,108,864.
    const int width = 3300, height = 3400;  // 8 bits an index: 11.2 million values, 71 MB
    // Guards the choice of size: if the threshold or the layout changed, the test would stop here
    // and not fail later for an unclear reason.
    ASSERT_GT(exporter::c_header_size(width, height, 256, "pic", false, "in.kpal"),
              exporter::k_c_header_warning);
    // Borrows the 256 colours of a one pixel pattern and fills in plain zeros, since the contents
    // of the picture do not matter for its size.
    Kpal k{width, height, pattern(1, 1, 256).palette, Bytes(std::size_t(width) * height, 0)};
    k.indices.back() = 255;
    TempDir dir;
    write_bytes(dir.file("in.kpal"), kpal_bytes(k));
    const ProgramResult r = run_export({"--c", "pic", "in.kpal"}, dir.path().string());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.rfind("kpal-export: pic.h: warning: the C header takes ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(std::filesystem::file_size(dir.file("pic.h")),
              exporter::c_header_size(width, height, 256, "pic", false, "in.kpal"));
}

// A KPAL file of a few hundred bytes declaring the largest picture: its
// header (6.8 GB at 8 bits an index) is refused before the pixels are even
// decoded, so the run is quick and small.
TEST(KpalExportC, HugeDeclaredPictureIsRefusedBeforeAnythingIsWritten) {
    // A single pixel with a full palette keeps the file small while its indices still take 8 bits.
    Bytes file = kpal_bytes(pattern(1, 1, 256));
    kpal_header header{};
    // Reads the header out, changes the two dimensions and stores it over the same bytes. The
    // other fields and the palette stay valid, so the size is what the run has to object to.
    kpal_parse_header(file.data(), &header);
    header.width = header.height = format::k_max_dimension;
    kpal_store_header(&header, file.data());
    TempDir dir;
    write_bytes(dir.file("big.kpal"), file);
    const ProgramResult r = run_export({"--c", "big", "big.kpal"}, dir.path().string());
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // Uses the same identifier and source name as the run, because both change the length of the
    // header and the message must give this exact number.
    const std::uint64_t bytes = exporter::c_header_size(
        format::k_max_dimension, format::k_max_dimension, 256, "big", false, "big.kpal");
    EXPECT_GT(bytes, std::uint64_t{6} << 30);
    const std::string said =
        "kpal-export: big.kpal: the C header would take " + std::to_string(bytes) + " bytes";
    EXPECT_EQ(r.err.rfind(said, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_FALSE(testing_support::file_exists(dir.file("big.h")));
    // --force is for --c only.
    EXPECT_EQ(run_export({"--force", "big.kpal"}, dir.path().string()).exit_code, 2);
}

#ifndef _WIN32  // hundreds of files on one command line: Linux only
// ---- the round trip ----

TEST(KpalExportRoundTrip, ConverterExportConverterGivesTheSameBytesForTheCorpus) {
    // Turns each corpus picture into KPAL, exports that to PNG and converts the PNG back. For a
    // copy named 0.png the chain is 0.png.kpal, 0.png.kpal.png and 0.png.kpal.png.kpal, and the
    // last must equal the first KPAL file.
    const std::filesystem::path corpus = testing_support::corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "no conformance corpus";
    TempDir dir;
    std::vector<std::string> pictures;
    int n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(corpus)) {
        const std::string ext = e.path().extension().string();
        if (!e.is_regular_file() || ext == ".md" || ext == ".tsv") continue;
        // Numbered names keep pictures of the same name from different folders apart, and the
        // extension is kept. Working on copies also keeps the converter's outputs out of the
        // corpus.
        const std::string copy = dir.file(std::to_string(n++) + ext);
        std::filesystem::copy_file(e.path(), copy);
        pictures.push_back(copy);
    }
    // One run of each program over every file: those that do not convert fail alone.
    (void)testing_support::run_converter(pictures, 600);
    std::vector<std::string> written, exported;
    for (const std::string& p : pictures) {
        // A picture the converter could not handle has no KPAL file and drops out here. From this
        // point on all runs must succeed.
        if (!testing_support::file_exists(p + ".kpal")) continue;
        written.push_back(p + ".kpal");
        exported.push_back(p + ".kpal.png");
    }
    // If nothing had been converted, the loops below would compare nothing and the test would pass
    // without having checked anything.
    ASSERT_FALSE(written.empty());
    const ProgramResult e = run_export(written, {});
    ASSERT_EQ(e.exit_code, 0) << e.err;
    const ProgramResult again = testing_support::run_converter(exported, 600);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(read_bytes(exported[i] + ".kpal"), read_bytes(written[i])) << written[i];
    }
    // The KPAL files themselves, converted again, give the same bytes too.
    const ProgramResult kpal_again = testing_support::run_converter(written, 600);
    ASSERT_EQ(kpal_again.exit_code, 0) << kpal_again.err;
    for (const std::string& w : written) EXPECT_EQ(read_bytes(w + ".kpal"), read_bytes(w)) << w;
}

#endif

// ---- packing ----

TEST(KpalExportPacking, BitsAndRowsMostSignificantFirst) {
    EXPECT_EQ(exporter::index_bits(1), 1);
    EXPECT_EQ(exporter::index_bits(3), 2);
    EXPECT_EQ(exporter::index_bits(16), 4);
    EXPECT_EQ(exporter::index_bits(17), 8);
    const Bytes indices = {1, 0, 3, 2, 1};
    // Filled with ones on purpose: five indices of 2 bits take 10 bits, and the last 6 bits of the
    // second byte must be cleared by pack_row and not left as they were.
    Bytes out(2, 0xFF);
    exporter::pack_row(indices.data(), 5, 2, out.data());
    EXPECT_EQ(out, (Bytes{0x4E, 0x40}));  // 01 00 11 10, 01 00 00 00
}

}  // namespace
