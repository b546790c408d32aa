// SPDX-License-Identifier: GPL-3.0-or-later
// The icon-file loader: which image it takes, DIB and PNG images, refusals,
// and the icon files of the shared corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/memory.hpp"
#include "tests/decoders/file_loaders.hpp"
#include "tests/support/ico_builder.hpp"
#include "tests/support/png_reference.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_helpers.hpp"

namespace {

using base::ErrorKind;
using testing_support::Bytes;
using testing_support::IconImage;
using testing_support::make_ico;
using testing_support::make_icon_dib;
using testing_support::make_png;
using Rgb = std::uint32_t;

using testing_support::CaseName;

// Feeds icon files built in memory to decoders::ico::decode_file and checks the bitmap, the error
// or the warnings that come back. Small helpers take an image or the finished bytes by value and
// return a changed copy, so a damaged file is written as nested calls around dib or png, inside or
// outside make_ico. The two parameterised suites run their tables through decode, while the last
// test loads real icon files by path and compares them with PNG renderings. Colours are 32-bit
// values with red in the low byte, so 0x0000FF is red and 0xFF0000 is blue.
constexpr Rgb k_black = 0x000000, k_white = 0xFFFFFF, k_red = 0x0000FF, k_green = 0x00FF00,
              k_blue = 0xFF0000;

// Copies the test bytes into a platform block because decode_file takes over a FileData, not a
// vector. The PNG reader is passed in as an argument, which is how PNG images inside the icon get
// decoded. No warnings object is given here; IconShort makes the same call by hand to supply one.
base::Result<base::Bitmap> decode(const Bytes& bytes) {
    platform::FileData data;
    data.block = platform::allocate_block(bytes.size(), false);
    if (!bytes.empty()) std::copy(bytes.begin(), bytes.end(), data.block.data());
    data.size = bytes.size();
    return decoders::ico::decode_file(std::move(data), decoders::png::embedded_reader());
}

// Lists the pixels row by row from y = 0, left to right, the order in which the expected lists of
// IconCase are written. For a 3 x 2 bitmap, pixel (0, 1) is element 3.
std::vector<Rgb> pixels_of(const base::Bitmap& b) {
    std::vector<Rgb> out;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) out.push_back(b.pixel(x, y));
    return out;
}

// The values are palette indices up to 8 bits and Rgb colours at 24 bits. At 32 bits they are raw
// pixels with red in bits 16 to 23, so 0x00FF0000 is expected back as k_red. The two empty braces
// leave size and offset unset, which with_size and with_offset can fill in afterwards.
IconImage dib(int width, int height, int bits, const std::vector<std::uint32_t>& values,
              const std::vector<Rgb>& palette = {}, bool mask_bit = false) {
    return IconImage{
        make_icon_dib(width, height, bits, values, palette, mask_bit), width, height, bits, {}, {}};
}

// The directory entry says 32 bits whether or not the PNG has alpha, and the cases expect depth 32
// for both. alpha_value matters only for a PNG written with alpha.
IconImage png(int width, int height, const std::vector<Rgb>& pixels, bool alpha = false,
              std::uint8_t alpha_value = 255) {
    return IconImage{
        make_png(width, height, pixels, alpha, alpha_value), width, height, 32, {}, {}};
}

// Changes what the directory says about the size; the image data keep their own header, so the two
// can disagree.
IconImage with_directory(IconImage image, int width, int height) {
    image.width = width;
    image.height = height;
    return image;
}

// Sets the byte count the directory claims. The data keep their length, so the claim can be too
// small (20 for a whole PNG) or reach past the end of the file (100000).
IconImage with_size(IconImage image, std::uint32_t size) {
    image.size = size;
    return image;
}

// Sets where the directory says the image starts, counted from the start of the file. The data are
// not moved.
IconImage with_offset(IconImage image, std::uint32_t offset) {
    image.offset = offset;
    return image;
}

// An image whose header says something the directory does not.
IconImage patched(IconImage image, std::size_t at, std::uint32_t value, int bytes = 4) {
    // Writes the low byte first, as DIB headers store numbers. PNG numbers are high byte first, so
    // a caller must swap them: 0x30750000 is written as 00 00 75 30, which a PNG reader takes as
    // 0x7530 = 30000. The position counts from the start of the image data, not of the icon file,
    // and must leave room for all the bytes written.
    for (int i = 0; i < bytes; ++i)
        image.data[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return image;
}

// Shortens finished file bytes. A size above the current one would append zeros instead, so it
// must stay below the length of the file.
Bytes cut(Bytes b, std::size_t size) {
    b.resize(size);
    return b;
}

// Serves as a palette in many cases: index 0 is red, 1 green, 2 blue and 3 white.
const std::vector<Rgb> k_four = {k_red, k_green, k_blue, k_white};

// --- Icons that decode ------------------------------------------------------

struct IconCase {
    // Also serves as the test name, so it must be unique within the table and hold only letters,
    // digits and underscores, as GoogleTest demands.
    const char* name;
    Bytes file;
    int width;
    int height;
    // The bits per pixel of the resulting bitmap: that of the chosen image for a DIB, 32 for a
    // PNG.
    int depth;
    std::vector<Rgb> pixels;  // row 0 first
    // GoogleTest finds this through argument-dependent lookup and prints the name in place of a
    // dump of all the file's bytes.
    friend void PrintTo(const IconCase& c, std::ostream* os) { *os << c.name; }
};

class IconDecode : public ::testing::TestWithParam<IconCase> {};

TEST_P(IconDecode, TakesTheRightImageWithItsColours) {
    const IconCase& c = GetParam();
    auto result = decode(c.file);
    // Must be an ASSERT, since value() is read in the lines after it and holds nothing when
    // decoding failed.
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result.value().width(), c.width);
    EXPECT_EQ(result.value().height(), c.height);
    EXPECT_EQ(result.value().depth(), c.depth);
    // Compares every pixel and, through the list length, their number.
    EXPECT_EQ(pixels_of(result.value()), c.pixels);
}

// The choice among several images goes by area, then depth, then place in the directory. In
// largest_image a 2 x 2 image with 4 bits beats a 1 x 1 image with 8, and in
// deepest_of_equal_sizes the 32-bit image in the middle beats 4 and 8 bits. In
// dib_bits8_short_table index 200 lies beyond the three palette colours and gives black. The
// directory has one byte for a width, so 256 is stored as 0 there and the real width must come
// from the image header.
INSTANTIATE_TEST_SUITE_P(
    Images, IconDecode,
    ::testing::Values(
        // The AND mask is set everywhere: it plays no part.
        IconCase{"dib_bits1_mask_plays_no_part",
                 make_ico({dib(3, 2, 1, {1, 0, 1, 0, 0, 1}, {k_red, k_blue}, true)}),
                 3,
                 2,
                 1,
                 {k_blue, k_red, k_blue, k_red, k_red, k_blue}},
        IconCase{"dib_bits4",
                 make_ico({dib(3, 1, 4, {3, 2, 1}, k_four)}),
                 3,
                 1,
                 4,
                 {k_white, k_blue, k_green}},
        IconCase{"dib_bits8_short_table",
                 make_ico({dib(2, 2, 8, {0, 1, 2, 200}, {k_red, k_green, k_blue})}),
                 2,
                 2,
                 8,
                 {k_red, k_green, k_blue, k_black}},
        IconCase{"dib_bits24",
                 make_ico({dib(2, 1, 24, {k_green, k_blue})}),
                 2,
                 1,
                 24,
                 {k_green, k_blue}},
        IconCase{"dib_bits32_alpha_plays_no_part",
                 make_ico({dib(2, 1, 32, {0x00FF0000, 0x800000FF})}),
                 2,
                 1,
                 32,
                 {k_red, k_blue}},
        IconCase{"png_rgb", make_ico({png(2, 1, {k_red, k_white})}), 2, 1, 32, {k_red, k_white}},
        IconCase{"png_rgba_alpha_plays_no_part",
                 make_ico({png(1, 2, {k_green, k_blue}, true, 0)}),
                 1,
                 2,
                 32,
                 {k_green, k_blue}},
        IconCase{"png_counted_short_in_the_directory",
                 make_ico({with_size(png(1, 1, {k_blue}), 20)}),
                 1,
                 1,
                 32,
                 {k_blue}},
        IconCase{"largest_image",
                 make_ico({dib(1, 1, 8, {0}, k_four), dib(2, 2, 4, {1, 1, 2, 2}, k_four)}),
                 2,
                 2,
                 4,
                 {k_green, k_green, k_blue, k_blue}},
        IconCase{"deepest_of_equal_sizes",
                 make_ico({dib(1, 1, 4, {0}, k_four), dib(1, 1, 32, {0x0000FF00}),
                           dib(1, 1, 8, {2}, k_four)}),
                 1,
                 1,
                 32,
                 {k_green}},
        IconCase{"first_of_equal_images",
                 make_ico({dib(1, 1, 24, {k_red}), dib(1, 1, 24, {k_blue})}),
                 1,
                 1,
                 24,
                 {k_red}},
        IconCase{"png_larger_than_the_dibs",
                 make_ico({dib(1, 1, 32, {0}), png(2, 1, {k_blue, k_blue})}),
                 2,
                 1,
                 32,
                 {k_blue, k_blue}},
        // The directory claims 1 x 1 for the 3 x 1 image: the image's own header decides.
        IconCase{"size_from_the_image_not_the_directory",
                 make_ico({dib(2, 1, 24, {k_red, k_red}),
                           with_directory(dib(3, 1, 24, {k_blue, k_blue, k_blue}), 1, 1)}),
                 3,
                 1,
                 24,
                 {k_blue, k_blue, k_blue}},
        IconCase{"size_256_written_as_0",
                 make_ico({dib(256, 1, 8, std::vector<std::uint32_t>(256, 1), k_four)}), 256, 1, 8,
                 std::vector<Rgb>(256, k_green)}),
    CaseName());

// --- Icons that are refused -------------------------------------------------

struct IconRefusal {
    const char* name;
    Bytes file;
    ErrorKind kind;
    // A fragment to look for anywhere in the message, so a case can pin the telling part and
    // ignore the wording around it.
    const char* message_part;
    friend void PrintTo(const IconRefusal& c, std::ostream* os) { *os << c.name; }
};

class IconRefused : public ::testing::TestWithParam<IconRefusal> {};

TEST_P(IconRefused, RefusesWithKindAndReason) {
    const IconRefusal& c = GetParam();
    auto result = decode(c.file);
    // error() may only be read once the result is known to be a failure, hence the ASSERT.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, c.kind) << result.error().message;
    // find returns npos when the fragment is absent; the whole message is then printed to show
    // what came instead.
    EXPECT_NE(result.error().message.find(c.message_part), std::string::npos)
        << result.error().message;
}

// A well-formed one-pixel image that the refusal cases damage in one respect at a time, so that
// the refusal can be put down to that change.
const IconImage k_pixel = dib(1, 1, 24, {k_red});

// The first two bytes of an icon file must be 0; this makes them 1.
Bytes with_reserved(Bytes b) {
    b[0] = 1;
    return b;
}
// Bytes 4 and 5 hold the number of images, low byte first. No entries are added or removed: a
// count of 9 over one image asks for 6 + 9 * 16 = 150 bytes of directory, more than the whole file
// has.
Bytes with_count(Bytes b, std::uint16_t count) {
    b[4] = static_cast<std::uint8_t>(count);
    b[5] = static_cast<std::uint8_t>(count >> 8);
    return b;
}

// Byte offsets inside an icon DIB's 40-byte header.
constexpr std::size_t k_height_at = 8, k_bits_at = 14, k_compression_at = 16;

// In image_offset_plus_size_wraps, 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, which would look like an
// end inside the file. With one entry the directory ends at 6 + 16 = 22, so offset 10 lies within
// it. An icon DIB's height counts colour and mask rows together: 1 halves to 0 colour rows, and
// the pixel's stored 2 gives the 1 in "40000 x 1". A claim of 40 bytes covers the DIB header and
// no pixels. For png_damaged both the claim and the file stop after 45 bytes of PNG.
INSTANTIATE_TEST_SUITE_P(
    Cases, IconRefused,
    ::testing::Values(
        IconRefusal{"header_cut_short", Bytes{0, 0, 1, 0}, ErrorKind::truncated,
                    "file header cut short"},
        IconRefusal{"reserved_not_0", with_reserved(make_ico({k_pixel})), ErrorKind::malformed,
                    "not an icon file"},
        IconRefusal{"type_3", make_ico({k_pixel}, 3), ErrorKind::malformed, "not an icon file"},
        IconRefusal{"no_images", with_count(make_ico({k_pixel}), 0), ErrorKind::malformed,
                    "no images"},
        IconRefusal{"directory_cut_short", with_count(make_ico({k_pixel}), 9), ErrorKind::truncated,
                    "directory of 9 entries cut short"},
        IconRefusal{"image_outside_the_file", make_ico({with_offset(k_pixel, 5000)}),
                    ErrorKind::malformed, "image 1 lies outside the file"},
        IconRefusal{"image_offset_plus_size_wraps",
                    make_ico({with_size(with_offset(k_pixel, 0xFFFFFFF0u), 0x20)}),
                    ErrorKind::malformed, "lies outside the file"},
        IconRefusal{"image_inside_the_directory", make_ico({with_offset(k_pixel, 10)}),
                    ErrorKind::malformed, "image 1 starts inside the directory"},
        IconRefusal{"second_image_outside_the_file",
                    make_ico({k_pixel, with_size(k_pixel, 100000)}), ErrorKind::malformed,
                    "image 2 lies outside the file"},
        IconRefusal{"dib_header_size_66", make_ico({patched(k_pixel, 0, 66)}), ErrorKind::malformed,
                    "image header size 66 is not a known kind"},
        IconRefusal{"dib_bits_48", make_ico({patched(k_pixel, k_bits_at, 48, 2)}),
                    ErrorKind::malformed, "image bit count 48 is not valid"},
        IconRefusal{"dib_bits_16", make_ico({dib(1, 1, 16, {0x7FFF})}), ErrorKind::unsupported,
                    "not read"},
        IconRefusal{"dib_rle8", make_ico({patched(dib(1, 1, 8, {0}, k_four), k_compression_at, 1)}),
                    ErrorKind::unsupported, "with compression 1 is not read"},
        IconRefusal{"dib_compression_unknown", make_ico({patched(k_pixel, k_compression_at, 256)}),
                    ErrorKind::malformed, "compression 256 is not known"},
        IconRefusal{"dib_top_down",
                    make_ico({patched(k_pixel, k_height_at, static_cast<std::uint32_t>(-2))}),
                    ErrorKind::malformed, "top-down"},
        IconRefusal{"dib_height_1_leaves_no_colour_rows",
                    make_ico({patched(k_pixel, k_height_at, 1)}), ErrorKind::malformed,
                    "no room for its colour rows"},
        IconRefusal{"dib_too_large", make_ico({patched(k_pixel, 4, 40000)}), ErrorKind::too_large,
                    "picture size 40000 x 1 is outside 1 to 32767"},
        IconRefusal{"dib_pixels_missing", make_ico({with_size(k_pixel, 40)}), ErrorKind::truncated,
                    "image pixel data missing"},
        IconRefusal{
            "png_damaged",
            cut(make_ico({with_size(png(4, 4, std::vector<Rgb>(16, k_red)), 45)}), 6 + 16 + 45),
            ErrorKind::truncated, "PNG image"},
        // IHDR width and height (bytes 16 to 23 of the PNG) patched to 30000 x 30000.
        IconRefusal{
            "png_data_too_short_for_its_size",
            make_ico({patched(patched(png(1, 1, {k_red}), 16, 0x30750000), 20, 0x30750000)}),
            ErrorKind::truncated, "PNG image data too short for its size 30000 x 30000"},
        IconRefusal{"png_wider_than_32767",
                    make_ico({png(40000, 1, std::vector<Rgb>(40000, k_red))}), ErrorKind::too_large,
                    "PNG image: picture size 40000 x 1 is outside 1 to 32767"}),
    CaseName());

// An entry whose directory claims fewer bytes than its bitmap needs is read
// as far as the claim goes, with one warning; a whole one gives none.
TEST(IconShort, WarnsAboutAnImageCountedShortInTheDirectory) {
    // Four pixels of 3 bytes make rows of 12 bytes, already a multiple of 4, so there is no
    // padding to count in the claim below.
    const IconImage whole = dib(4, 4, 24, std::vector<std::uint32_t>(16, k_blue));
    // 40-byte header, then rows of 12 bytes: the claim ends in the third row.
    const IconImage counted_short = with_size(whole, 40 + 12 * 2 + 5);
    // Both pairs must have the same type for the braced list to compile, which is why the empty
    // list of warnings is spelled out as a vector of strings.
    for (const auto& [image, expected] :
         {std::pair{whole, std::vector<std::string>{}},
          std::pair{counted_short, std::vector<std::string>{
                                       "pixel data end after row 2 of 4; the rest is black"}}}) {
        // Declared inside the loop so that each image starts with no warnings and the lists can be
        // compared whole.
        base::Warnings warnings;
        const Bytes file = make_ico({image});
        platform::FileData data;
        data.block = platform::allocate_block(file.size(), false);
        std::copy(file.begin(), file.end(), data.block.data());
        data.size = file.size();
        auto decoded = decoders::ico::decode_file(std::move(data), decoders::png::embedded_reader(),
                                                  &warnings);
        // Running short of pixel data must not turn into an error; compare dib_pixels_missing
        // above, where no pixel data at all is a refusal.
        ASSERT_TRUE(decoded.ok()) << decoded.error().message;
        EXPECT_EQ(warnings.lines(), expected);
    }
}

// sniff judges by the first six bytes alone in these cases: reserved 0, type 1 or 2, and a count
// other than 0.
TEST(IconSignature, LooksLikeAnIconOnlyWithReservedTypeAndCount) {
    const Bytes good = make_ico({k_pixel});
    EXPECT_TRUE(decoders::ico::sniff(good));
    EXPECT_FALSE(decoders::ico::sniff(with_count(good, 0)));
    EXPECT_TRUE(decoders::ico::sniff(make_ico({k_pixel}, 2)));  // a cursor
    EXPECT_FALSE(decoders::ico::sniff(make_ico({k_pixel}, 3)));
    // Five bytes end halfway through the count, so the signature cannot be checked in full.
    EXPECT_FALSE(decoders::ico::sniff(Bytes{0, 0, 1, 0, 1}));
}

// A cursor file is an icon file whose directory holds hot spots instead of
// planes and bits; its images read the same. (Left to a later loader, its
// third byte 2 would make it look like an uncompressed TGA.)
TEST(IconCursor, ReadsLikeAnIcon) {
    // The two files differ in the type given to make_ico, so the icon's result serves as the
    // expected value for the cursor.
    const auto icon = decode(make_ico({k_pixel}));
    const auto cursor = decode(make_ico({k_pixel}, 2));
    // Both results are checked before either value() is read.
    ASSERT_TRUE(icon.ok());
    ASSERT_TRUE(cursor.ok()) << cursor.error().message;
    EXPECT_EQ(cursor.value().width(), icon.value().width());
    EXPECT_EQ(cursor.value().pixel(0, 0), icon.value().pixel(0, 0));
}

// --- The icon files of the shared corpus --------------------------------------

// Files whose reference is not X.png for X.ico: the reference shows the image
// this loader takes (the largest; of equal ones the first in the directory).
const std::map<std::string, std::string> k_reference_of = {
    {"mixed-bmp-png.ico", "mixed-bmp-png48.png"},
    {"2png.ico", "2png1.png"},
    {"icon.ico", "icon-2.png"},
    {"icon_gap.ico", "icon-2.png"},
    {"icon_reorder.ico", "icon-1.png"},
};

// Every icon file gives the colours of its reference rendering wherever that
// rendering is not fully transparent (there the colour comes from the AND
// mask or alpha, which play no part). The intentionally corrupted ones are
// refused.
TEST(IconCorpus, EveryFileMatchesItsReferenceOrIsRefused) {
    const auto corpus = testing_support::corpus_dir();
    // Without the corpus the test counts as skipped, not as passed.
    if (corpus.empty()) GTEST_SKIP() << "no shared corpus";
    int checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus / "ico")) {
        const auto& path = entry.path();
        // The comparison is case-sensitive; a file ending in ".ICO" would be passed over.
        if (path.extension() != ".ico" && path.extension() != ".cur") continue;
        // Adds the path to any failure below, since one test covers all the files.
        SCOPED_TRACE(path.string());
        auto loaded = decoder_tests::load_icon_file(path.string());
        // The name of the folder decides what is expected. These files must fail as malformed, no
        // other kind will do, and they do not count as checked.
        if (path.parent_path().filename() == "ico-bmp-corrupted") {
            ASSERT_FALSE(loaded.ok());
            EXPECT_EQ(loaded.error().kind, ErrorKind::malformed) << loaded.error().message;
            continue;
        }
        ASSERT_TRUE(loaded.ok()) << loaded.error().message;
        // Looked up by bare file name, whatever folder the file is in.
        const auto special = k_reference_of.find(path.filename().string());
        // By default the reference lies beside the icon, so X.ico is compared with X.png.
        // replace_extension changes the path it is called on, hence the copy.
        const auto reference = special != k_reference_of.end()
                                   ? path.parent_path() / special->second
                                   : std::filesystem::path(path).replace_extension(".png");
        testing_support::RgbaImage ref;
        ASSERT_TRUE(testing_support::read_png_rgba(reference.string(), ref)) << reference;
        const base::Bitmap& b = loaded.value();
        // The sizes must agree before the loops, which run over the reference's size and read the
        // bitmap at the same places.
        ASSERT_EQ(b.width(), ref.width);
        ASSERT_EQ(b.height(), ref.height);
        for (int y = 0; y < ref.height; ++y) {
            for (int x = 0; x < ref.width; ++x) {
                // Four bytes a pixel with alpha last: in a picture 16 wide, pixel (2, 1) has its
                // alpha at (16 + 2) * 4 + 3 = 75. The cast keeps the product from being worked out
                // in int.
                if (ref.rgba[(static_cast<std::size_t>(y) * ref.width + x) * 4 + 3] == 0) continue;
                ASSERT_EQ(b.pixel(x, y), ref.rgb(x, y)) << "pixel " << x << ", " << y;
            }
        }
        ++checked;
    }
    // Fails when the walk found no comparable icon, which would otherwise pass without testing
    // anything.
    EXPECT_GT(checked, 0);
}

}  // namespace
