// SPDX-License-Identifier: GPL-3.0-or-later
// The gdk-pixbuf loader as programs use it: through a loader cache of its own
// (GDK_PIXBUF_MODULE_FILE, written by gdk-pixbuf-query-loaders over the
// built module), whole files and files handed over in pieces, compared pixel
// for pixel with what libkpal decodes.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/plugins/gdk_pixbuf/pixbuf_setup.hpp"
#include "tests/plugins/pictures/kpal_pictures.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_helpers.hpp"

namespace {

using plugin_test::Bytes;
using plugin_test::KpalPicture;

// Writes the private loader cache and points gdk-pixbuf at it, before any
// other gdk-pixbuf call of the process. gdk-pixbuf finds the loader of a file
// through the MIME type that GIO's content sniffing gives it, so the package's
// MIME type goes into a MIME database of the test's own as well.
class LoaderCache : public ::testing::Environment {
  public:
    void SetUp() override {
        const std::string data_dirs = plugin_test::make_mime_database(dir_.path());
        const std::string cache = plugin_test::make_loader_cache(dir_.path());
        ASSERT_FALSE(data_dirs.empty() || cache.empty());
        ASSERT_EQ(setenv("XDG_DATA_DIRS", data_dirs.c_str(), 1), 0);
        ASSERT_EQ(setenv("XDG_DATA_HOME", (dir_.path() / "home").c_str(), 1), 0);
        ASSERT_EQ(setenv("GDK_PIXBUF_MODULE_FILE", cache.c_str(), 1), 0);
    }

  private:
    testing_support::TempDir dir_;
};

const auto* const g_cache = ::testing::AddGlobalTestEnvironment(new LoaderCache);

struct PixbufPixels {
    int width = 0;
    int height = 0;
    Bytes rgb;  // 3 bytes a pixel, top row first, rows packed
};

PixbufPixels pixels_of(GdkPixbuf* pixbuf) {
    PixbufPixels p;
    p.width = gdk_pixbuf_get_width(pixbuf);
    p.height = gdk_pixbuf_get_height(pixbuf);
    EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 3);
    EXPECT_FALSE(gdk_pixbuf_get_has_alpha(pixbuf));
    const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
    const std::size_t stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    for (int y = 0; y < p.height; ++y) {
        const guchar* row = data + static_cast<std::size_t>(y) * stride;
        p.rgb.insert(p.rgb.end(), row, row + static_cast<std::size_t>(p.width) * 3);
    }
    return p;
}

struct Loaded {
    bool closed_ok = false;  // gdk_pixbuf_loader_close said TRUE
    int error_code = -1;     // the GdkPixbufError of the first failure
    std::string message;
    bool has_pixbuf = false;
    PixbufPixels pixels;
    int rows_updated = 0;  // rows covered by area-updated, summed
};

void on_area_updated(GdkPixbufLoader*, gint, gint, gint, gint height, gpointer data) {
    static_cast<Loaded*>(data)->rows_updated += height;
}

void note_error(Loaded& loaded, GError* error) {
    if (loaded.error_code == -1 && error) {
        loaded.error_code = error->domain == GDK_PIXBUF_ERROR ? error->code : -2;
        loaded.message = error->message;
    }
    g_clear_error(&error);
}

// Hands `file` to a loader for the KPAL type in pieces of `piece` bytes, as
// a viewer does while it reads; at width x height when those are above 0, as
// a thumbnailer asks.
Loaded load_in_pieces(const Bytes& file, std::size_t piece, int width = 0, int height = 0) {
    Loaded loaded;
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("kpal", &error);
    if (!loader) {
        ADD_FAILURE() << "no loader for the type kpal: " << (error ? error->message : "");
        g_clear_error(&error);
        return loaded;
    }
    if (width > 0) gdk_pixbuf_loader_set_size(loader, width, height);
    g_signal_connect(loader, "area-updated", G_CALLBACK(on_area_updated), &loaded);
    bool writing = true;
    for (std::size_t at = 0; writing && at < file.size(); at += piece) {
        const std::size_t n = std::min(piece, file.size() - at);
        writing = gdk_pixbuf_loader_write(loader, file.data() + at, n, &error);
        if (!writing) {
            note_error(loaded, error);
            error = nullptr;
        }
    }
    loaded.closed_ok = gdk_pixbuf_loader_close(loader, &error);
    if (!loaded.closed_ok) note_error(loaded, error);
    if (!writing) loaded.closed_ok = false;
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
        loaded.has_pixbuf = true;
        loaded.pixels = pixels_of(pixbuf);
    }
    g_object_unref(loader);
    return loaded;
}

// The whole file through gdk-pixbuf, at its own size or, with box above 0,
// scaled to fit box x box.
Loaded load_file(const std::string& path, int box = 0) {
    Loaded loaded;
    GError* error = nullptr;
    GdkPixbuf* pixbuf =
        box > 0 ? gdk_pixbuf_new_from_file_at_scale(path.c_str(), box, box, TRUE, &error)
                : gdk_pixbuf_new_from_file(path.c_str(), &error);
    loaded.closed_ok = pixbuf != nullptr;
    note_error(loaded, error);
    if (pixbuf) {
        loaded.has_pixbuf = true;
        loaded.pixels = pixels_of(pixbuf);
        g_object_unref(pixbuf);
    }
    return loaded;
}

std::string describe(const Loaded& l) {
    return "closed " + std::string(l.closed_ok ? "ok" : "with error") + " " +
           std::to_string(l.error_code) + " (" + l.message + ")";
}

// A picture libkpal decodes whole must come out whole and equal, with every row
// reported; one whose data end early comes out as far as it goes, the rest
// black, and the loader says the image is corrupt; one libkpal refuses gives
// an error and no pixels.
void expect_as_libkpal(const Loaded& got, const plugin_test::Decoded& expected,
                       bool expect_rows_reported) {
    switch (expected.status) {
        case KPAL_OK:
            ASSERT_TRUE(got.closed_ok) << describe(got);
            break;
        case KPAL_NOT_ENOUGH_DATA:
            ASSERT_FALSE(got.closed_ok);
            EXPECT_EQ(got.error_code, GDK_PIXBUF_ERROR_CORRUPT_IMAGE) << describe(got);
            EXPECT_NE(got.message.find("ends early"), std::string::npos) << got.message;
            break;
        default:
            EXPECT_FALSE(got.closed_ok);
            EXPECT_NE(got.error_code, -1);
            return;
    }
    ASSERT_TRUE(got.has_pixbuf) << describe(got);
    ASSERT_EQ(got.pixels.width, expected.info.width);
    ASSERT_EQ(got.pixels.height, expected.info.height);
    EXPECT_EQ(plugin_test::first_difference(got.pixels.width, got.pixels.rgb, expected.rgb(true)),
              "");
    if (expect_rows_reported && expected.status == KPAL_OK) {
        EXPECT_EQ(got.rows_updated, expected.info.height);
    }
}

std::vector<KpalPicture> every_picture() {
    auto all = plugin_test::well_formed_pictures();
    for (const auto& list : {plugin_test::damaged_pictures(), plugin_test::refused_pictures()})
        all.insert(all.end(), list.begin(), list.end());
    return all;
}

class PixbufLoading : public ::testing::TestWithParam<KpalPicture> {};

TEST_P(PixbufLoading, WholeFileEqualsLibkpal) {
    const KpalPicture& p = GetParam();
    const auto expected = plugin_test::decode_with_libkpal(p.bytes);
    testing_support::TempDir dir;
    const std::string path = dir.file(p.name + ".kpal");
    testing_support::write_bytes(path, p.bytes);
    const Loaded got = load_file(path);
    if (expected.status == KPAL_NOT_ENOUGH_DATA) {
        // A whole-file load has no pixbuf to give for a damaged picture.
        EXPECT_FALSE(got.has_pixbuf);
        EXPECT_EQ(got.error_code, GDK_PIXBUF_ERROR_CORRUPT_IMAGE) << describe(got);
        return;
    }
    expect_as_libkpal(got, expected, false);
}

TEST_P(PixbufLoading, PiecesOf1And7And4096BytesEqualLibkpal) {
    const KpalPicture& p = GetParam();
    const auto expected = plugin_test::decode_with_libkpal(p.bytes);
    for (std::size_t piece : {1, 7, 4096}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        expect_as_libkpal(load_in_pieces(p.bytes, piece), expected, true);
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, PixbufLoading, ::testing::ValuesIn(every_picture()),
                         [](const auto& param) { return param.param.name; });

TEST(PixbufLoader, FormatIsRegisteredForReadingOnly) {
    GSList* formats = gdk_pixbuf_get_formats();
    GdkPixbufFormat* kpal = nullptr;
    for (GSList* f = formats; f; f = f->next) {
        gchar* name = gdk_pixbuf_format_get_name(static_cast<GdkPixbufFormat*>(f->data));
        if (std::string(name) == "kpal") kpal = static_cast<GdkPixbufFormat*>(f->data);
        g_free(name);
    }
    g_slist_free(formats);
    ASSERT_NE(kpal, nullptr);
    gchar** mime = gdk_pixbuf_format_get_mime_types(kpal);
    gchar** ext = gdk_pixbuf_format_get_extensions(kpal);
    ASSERT_TRUE(mime[0] && ext[0]);
    EXPECT_STREQ(mime[0], "image/x-kpal");
    EXPECT_EQ(mime[1], nullptr);
    EXPECT_STREQ(ext[0], "kpal");
    EXPECT_EQ(ext[1], nullptr);
    EXPECT_FALSE(gdk_pixbuf_format_is_writable(kpal));
    g_strfreev(mime);
    g_strfreev(ext);
}

// Programs that open any picture find the loader by the file's first bytes,
// whatever its name, and by its MIME type.
TEST(PixbufLoader, FoundByContentAndByMimeType) {
    const KpalPicture p = plugin_test::well_formed_pictures()[1];
    const auto expected = plugin_test::decode_with_libkpal(p.bytes);
    testing_support::TempDir dir;
    const std::string path = dir.file("picture.bin");
    testing_support::write_bytes(path, p.bytes);
    expect_as_libkpal(load_file(path), expected, false);

    GError* error = nullptr;
    GdkPixbufLoader* by_mime = gdk_pixbuf_loader_new_with_mime_type("image/x-kpal", &error);
    ASSERT_NE(by_mime, nullptr) << (error ? error->message : "");
    ASSERT_TRUE(gdk_pixbuf_loader_write(by_mime, p.bytes.data(), p.bytes.size(), &error));
    ASSERT_TRUE(gdk_pixbuf_loader_close(by_mime, &error));
    EXPECT_EQ(pixels_of(gdk_pixbuf_loader_get_pixbuf(by_mime)).rgb, expected.rgb(true));
    g_object_unref(by_mime);

    gint width = 0;
    gint height = 0;
    const GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(width, expected.info.width);
    EXPECT_EQ(height, expected.info.height);
}

// The rows are in the pixbuf as soon as their bytes are: with half of a raw
// file given, the bottom half of the picture is painted.
TEST(PixbufLoader, RowsArriveBottomFirstWhileTheFileIsRead) {
    KpalPicture p;
    for (auto& candidate : plugin_test::well_formed_pictures())
        if (candidate.name == "dither_300x300") p = candidate;
    ASSERT_EQ(p.bytes[8], 0) << "the picture must be stored raw";
    const auto expected = plugin_test::decode_with_libkpal(p.bytes);
    const std::size_t data_offset = p.bytes[9] | p.bytes[10] << 8;
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("kpal", &error);
    ASSERT_NE(loader, nullptr);
    const std::size_t half = data_offset + 150 * 300;
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, p.bytes.data(), half, &error));
    const PixbufPixels part = pixels_of(gdk_pixbuf_loader_get_pixbuf(loader));
    const Bytes all = expected.rgb(true);
    const std::size_t row_bytes = 300 * 3;
    EXPECT_EQ(Bytes(part.rgb.begin() + 150 * row_bytes, part.rgb.end()),
              Bytes(all.begin() + 150 * row_bytes, all.end()));
    EXPECT_EQ(Bytes(part.rgb.begin(), part.rgb.begin() + 150 * row_bytes),
              Bytes(150 * row_bytes, 0));
    ASSERT_TRUE(
        gdk_pixbuf_loader_write(loader, p.bytes.data() + half, p.bytes.size() - half, &error));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, &error));
    EXPECT_EQ(pixels_of(gdk_pixbuf_loader_get_pixbuf(loader)).rgb, all);
    g_object_unref(loader);
}

// Thumbnailers ask for a size; gdk-pixbuf scales what the loader gives.
TEST(PixbufLoader, LoadsAtTheSizeAskedFor) {
    KpalPicture p;
    for (auto& candidate : plugin_test::well_formed_pictures())
        if (candidate.name == "one_colour_100x100") p = candidate;
    testing_support::TempDir dir;
    const std::string path = dir.file("picture.kpal");
    testing_support::write_bytes(path, p.bytes);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(path.c_str(), 32, 32, &error);
    ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "");
    const PixbufPixels got = pixels_of(pixbuf);
    EXPECT_EQ(got.width, 32);
    EXPECT_EQ(got.height, 32);
    Bytes flat;
    for (int i = 0; i < 32 * 32; ++i) flat.insert(flat.end(), {0x33, 0x66, 0x99});
    EXPECT_EQ(got.rgb, flat);
    g_object_unref(pixbuf);
}

// A file that declares the largest picture and holds one pair: the loader
// makes the pixbuf without painting it (its pages stay untouched), paints the
// one pair's pixels and reports the file as cut short. Under the sanitizers
// this is where a read or write past a buffer would show.
TEST(PixbufLoader, LargestDeclaredPictureWithOnePair) {
    Bytes file = {'L', 'A', 'P', 'K', 0xFF, 0x7F, 0xFF, 0x7F, 1, 19, 0,
                  2,   0,   0,   0,   1,    200,  100,  50,   5, 0};
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("kpal", &error);
    ASSERT_NE(loader, nullptr);
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, file.data(), file.size(), &error));
    EXPECT_FALSE(gdk_pixbuf_loader_close(loader, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, GDK_PIXBUF_ERROR_CORRUPT_IMAGE);
    g_clear_error(&error);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) {  // no pixbuf when the machine has not the memory for one
        EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 32767);
        const guchar* bottom = gdk_pixbuf_read_pixels(pixbuf) +
                               static_cast<std::size_t>(32766) * gdk_pixbuf_get_rowstride(pixbuf);
        const Bytes got(bottom, bottom + 6 * 3);
        EXPECT_EQ(got, (Bytes{200, 100, 50, 200, 100, 50, 200, 100, 50, 200, 100, 50, 200, 100, 50,
                              0, 0, 0}));
    }
    g_object_unref(loader);
}

// A width or height outside 1..32767 is a corrupt file, said with the size
// before anything is allocated for it, and before the program is asked what
// size it wants (whose answer for a size of 0 would be "no pixels").
struct SizeCase {
    const char* name;
    Bytes file;
    const char* message;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

Bytes header_of_size(int width, int height) {
    const auto w = static_cast<std::uint16_t>(width);
    const auto h = static_cast<std::uint16_t>(height);
    // Run-length data after one palette entry: a pair of count 0.
    return {'L',
            'A',
            'P',
            'K',
            static_cast<std::uint8_t>(w),
            static_cast<std::uint8_t>(w >> 8),
            static_cast<std::uint8_t>(h),
            static_cast<std::uint8_t>(h >> 8),
            1,
            19,
            0,
            2,
            0,
            0,
            0,
            1,
            200,
            100,
            50,
            0,
            0};
}

class PixbufSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PixbufSizes, OutsideTheFormatIsACorruptImage) {
    const SizeCase& c = GetParam();
    testing_support::TempDir dir;
    const std::string path = dir.file("picture.kpal");
    testing_support::write_bytes(path, c.file);
    std::vector<std::pair<std::string, Loaded>> runs = {
        {"whole file", load_file(path)},
        {"at a size asked", load_file(path, 64)},
        {"in pieces of 1", load_in_pieces(c.file, 1)},
        {"in pieces of 1 at a size asked", load_in_pieces(c.file, 1, 16, 16)},
        {"in one piece", load_in_pieces(c.file, 4096)}};
    for (const auto& [how, got] : runs) {
        SCOPED_TRACE(how);
        EXPECT_FALSE(got.closed_ok);
        EXPECT_EQ(got.error_code, GDK_PIXBUF_ERROR_CORRUPT_IMAGE) << describe(got);
        // gdk-pixbuf puts the file's name before a whole file's message.
        EXPECT_TRUE(got.message.ends_with(std::string("KPAL picture: ") + c.message))
            << got.message;
        EXPECT_FALSE(got.has_pixbuf);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Declared, PixbufSizes,
    ::testing::Values(SizeCase{"width_minus_3", header_of_size(-3, 5), "a width of -3 pixels"},
                      SizeCase{"height_minus_7", header_of_size(5, -7), "a height of -7 pixels"},
                      SizeCase{"width_0", header_of_size(0, 4), "a width of 0 pixels"},
                      SizeCase{"height_0", header_of_size(4, 0), "a height of 0 pixels"},
                      SizeCase{"both_outside", header_of_size(-32768, -1),
                               "a width of -32768 pixels"},
                      SizeCase{"magic_only", Bytes{'L', 'A', 'P', 'K'}, "a width of 0 pixels"}),
    testing_support::CaseName{});

// libkpal's picture sampled at pixel centres to width x height, as the loader
// samples a picture for a smaller size asked; unreached pixels black.
Bytes sampled(const plugin_test::Decoded& d, int width, int height) {
    const Bytes full = d.rgb(true);
    const auto sample = [](int i, int out, int in) {
        return static_cast<int>((std::int64_t{2} * i + 1) * in / (std::int64_t{2} * out));
    };
    Bytes out;
    for (int y = 0; y < height; ++y) {
        const int sy = sample(y, height, d.info.height);
        for (int x = 0; x < width; ++x) {
            const std::size_t at =
                (static_cast<std::size_t>(sy) * d.info.width + sample(x, width, d.info.width)) * 3;
            out.insert(out.end(), full.begin() + at, full.begin() + at + 3);
        }
    }
    return out;
}

struct AskedCase {
    const char* name;
    const char* picture;  // of the well-formed or the damaged pictures
    int width;            // asked
    int height;
};

void PrintTo(const AskedCase& c, std::ostream* os) { *os << c.name; }

KpalPicture test_picture(const std::string& name) {
    for (const auto& list : {plugin_test::well_formed_pictures(), plugin_test::damaged_pictures()})
        for (const KpalPicture& p : list)
            if (p.name == name) return p;
    ADD_FAILURE() << "no test picture " << name;
    return {};
}

class PixbufAskedSize : public ::testing::TestWithParam<AskedCase> {};

// A smaller size asked is what the loader makes, sampled as the rows arrive:
// gdk-pixbuf has nothing left to scale, and reports the rows as they come.
TEST_P(PixbufAskedSize, SampledAsTheRowsArrive) {
    const AskedCase& c = GetParam();
    const KpalPicture p = test_picture(c.picture);
    const auto expected = plugin_test::decode_with_libkpal(p.bytes);
    ASSERT_TRUE(c.width <= expected.info.width && c.height <= expected.info.height);
    for (std::size_t piece : {1, 7, 4096}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        const Loaded got = load_in_pieces(p.bytes, piece, c.width, c.height);
        if (expected.status == KPAL_OK) {
            ASSERT_TRUE(got.closed_ok) << describe(got);
            EXPECT_EQ(got.rows_updated, c.height);
        } else {
            ASSERT_FALSE(got.closed_ok);
            EXPECT_NE(got.message.find("ends early"), std::string::npos) << got.message;
        }
        ASSERT_TRUE(got.has_pixbuf);
        ASSERT_EQ(got.pixels.width, c.width);
        ASSERT_EQ(got.pixels.height, c.height);
        EXPECT_EQ(plugin_test::first_difference(c.width, got.pixels.rgb,
                                                sampled(expected, c.width, c.height)),
                  "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PixbufAskedSize,
    ::testing::Values(AskedCase{"raw_both_sides_smaller", "dither_300x300", 64, 48},
                      AskedCase{"raw_width_only", "dither_300x300", 97, 300},
                      AskedCase{"raw_height_only", "dither_300x300", 300, 13},
                      AskedCase{"runs_both_sides", "cartoon_333x250", 128, 96},
                      AskedCase{"one_pixel", "cartoon_333x250", 1, 1},
                      AskedCase{"its_own_size", "cartoon_333x250", 333, 250},
                      AskedCase{"raw_cut_short", "raw_data_cut_short", 70, 70},
                      AskedCase{"pairs_cut_short", "pairs_cut_short", 100, 75},
                      AskedCase{"header_and_palette_only", "header_and_palette_only", 20, 15}),
    testing_support::CaseName{});

// A larger size asked: the loader gives the picture at its own size and
// gdk-pixbuf scales it up.
TEST(PixbufLoader, LargerSizeAskedIsScaledUpByGdkPixbuf) {
    const KpalPicture p = test_picture("cartoon_333x250");
    const Loaded got = load_in_pieces(p.bytes, 4096, 666, 500);
    ASSERT_TRUE(got.closed_ok) << describe(got);
    EXPECT_EQ(got.pixels.width, 666);
    EXPECT_EQ(got.pixels.height, 500);
}

// The size asked bounds the memory, whatever size the file declares: the
// 21-byte file of the largest picture in one pair of count 0 costs a
// thumbnailer's load about what a small picture does.
TEST(PixbufLoader, LargestDeclaredPictureAtASizeAskedInBoundedMemory) {
    testing_support::TempDir dir;
    const std::string path = dir.file("largest.kpal");
    testing_support::write_bytes(path, header_of_size(32767, 32767));
    const std::string report = dir.file("peak");
    const auto r = testing_support::run_program(
        KPAL_MEASURE_PEAK_PATH, {report, "0", KPAL_LOAD_AT_SIZE_PATH, path, "256"}, {}, 60);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "256 x 256 C86432 C86432\n");
    long peak_kib = -1;
    std::ifstream(report) >> peak_kib;
    ASSERT_GT(peak_kib, 0);
    RecordProperty("peak_kib", std::to_string(peak_kib));
    // Also under the sanitizers (about 12 MB there).
    EXPECT_LT(peak_kib, 64 * 1024) << "peak resident memory in KiB";
}

}  // namespace
