// SPDX-License-Identifier: GPL-3.0-or-later
// The gdk-pixbuf loader as programs drive it: a GdkPixbufLoader of the type
// "kpal" over the built module, the file written with gdk_pixbuf_loader_write
// in pieces whose sizes the first byte chooses, at the size the second byte
// asks for (0: none, the picture's own). What the loader gives must be what
// libkpal's decode of the same bytes gives: the same status, and the same
// pixels, sampled at pixel centres when a smaller size is asked, black where
// the data end; every update it reports lies inside the pixbuf, and a
// complete picture has each row reported once.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "format/kpal.h"

namespace {

// Pictures above this many pixels are not loaded: the comparison decodes
// them whole. Large declared sizes are the memory tests' matter.
constexpr std::uint64_t k_max_pixels = 4u << 20;

void require(bool condition) {
    if (!condition) std::abort();
}

// Points gdk-pixbuf at a loader cache that names the built module alone, and
// has the module loaded (so that libFuzzer counts its coverage from the
// start). gdk-pixbuf reads the cache at its first use; the file goes after
// that. Its warnings and criticals (a loader failing without an error, a call
// out of turn) end the run as findings.
void use_built_loader() {
    static const bool done = [] {
        char path[] = "/tmp/kpal-fuzz-loaders-XXXXXX";
        const int fd = mkstemp(path);
        require(fd >= 0);
        const std::string cache = std::string("\"") + KPAL_PIXBUF_LOADER +
                                  "\"\n"
                                  "\"kpal\" 4 \"gdk-pixbuf\" \"KPAL palette picture\" \"GPL\"\n"
                                  "\"image/x-kpal\" \"\"\n"
                                  "\"kpal\" \"\"\n"
                                  "\"LAPK\" \"\" 100\n\n";
        require(write(fd, cache.data(), cache.size()) == static_cast<ssize_t>(cache.size()));
        require(close(fd) == 0);
        require(setenv("GDK_PIXBUF_MODULE_FILE", path, 1) == 0);
        g_slist_free(gdk_pixbuf_get_formats());
        unlink(path);
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("kpal", nullptr);
        require(loader != nullptr);
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
        g_log_set_always_fatal(
            static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
        return true;
    }();
    (void)done;
}

int sample_at(int i, int out, int in) {
    return static_cast<int>((std::int64_t{2} * i + 1) * in / (std::int64_t{2} * out));
}

// The size asked for one side of n pixels: a nibble k of 0..7 asks (k + 1)
// eighths of it (7: the side as it is), 8..15 asks k - 6 times it.
int asked_side(int n, int k) {
    if (k < 8) return std::max(1, static_cast<int>(std::int64_t{n} * (k + 1) / 8));
    return n * (k - 6);
}

struct Expected {
    kpal_status status = KPAL_NOT_KPAL;
    kpal_info info{};
    std::vector<unsigned char> indices;  // top row first
};

struct Loaded {
    bool ok = true;  // every write and the close said TRUE
    int error_code = -1;
    std::string message;
    int rows_updated = 0;
};

void on_area_updated(GdkPixbufLoader* loader, gint x, gint y, gint w, gint h, gpointer data) {
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    require(pixbuf && x >= 0 && y >= 0 && w >= 0 && h >= 0);
    require(x + w <= gdk_pixbuf_get_width(pixbuf) && y + h <= gdk_pixbuf_get_height(pixbuf));
    static_cast<Loaded*>(data)->rows_updated += h;
}

void note(Loaded& loaded, GError* error) {
    loaded.ok = false;
    require(error != nullptr);  // a failure always says why
    if (loaded.error_code == -1) {
        loaded.error_code = error->domain == GDK_PIXBUF_ERROR ? error->code : -2;
        loaded.message = error->message;
    }
    g_error_free(error);
}

// Writes the file in pieces and closes the loader; the loader stays for its
// pixbuf.
Loaded load(GdkPixbufLoader* loader, const std::uint8_t* data, std::size_t size,
            std::uint32_t seed) {
    Loaded loaded;
    g_signal_connect(loader, "area-updated", G_CALLBACK(on_area_updated), &loaded);
    const std::uint32_t largest = seed & 1 ? 4096 : 64;
    for (std::size_t at = 0; at < size;) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t n = std::min<std::size_t>(size - at, 1 + (seed >> 16) % largest);
        GError* error = nullptr;
        if (!gdk_pixbuf_loader_write(loader, data + at, n, &error)) {
            note(loaded, error);
            return loaded;  // a failed write closes the loader
        }
        at += n;
    }
    GError* error = nullptr;
    if (!gdk_pixbuf_loader_close(loader, &error)) note(loaded, error);
    return loaded;
}

// The pixbuf against libkpal's picture, sampled at its size.
void compare_pixels(GdkPixbuf* pixbuf, const Expected& e) {
    require(gdk_pixbuf_get_n_channels(pixbuf) == 3 && !gdk_pixbuf_get_has_alpha(pixbuf));
    const int w = e.info.width;
    const int h = e.info.height;
    const int ow = gdk_pixbuf_get_width(pixbuf);
    const int oh = gdk_pixbuf_get_height(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    for (int y = 0; y < oh; ++y) {
        const int sy = sample_at(y, oh, h);
        for (int x = 0; x < ow; ++x) {
            const int sx = sample_at(x, ow, w);
            const std::uint64_t in_file_order = std::uint64_t(h - 1 - sy) * w + sx;
            static const unsigned char black[3] = {0, 0, 0};
            const unsigned char* colour =
                in_file_order < e.info.decoded
                    ? e.info.palette[e.indices[static_cast<std::size_t>(sy) * w + sx]]
                    : black;
            require(std::memcmp(pixels + y * stride + 3 * x, colour, 3) == 0);
        }
    }
}

// What the loader said against what libkpal says. `asked` is the size
// asked for (0 x 0: none); where it exceeds the picture, gdk-pixbuf scales
// the loader's pixbuf afterwards, and only its size is checked.
void compare(GdkPixbufLoader* loader, const Loaded& got, const Expected& e, int aw, int ah) {
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (e.status == KPAL_OK) {
        require(got.ok && pixbuf);
    } else if (e.status == KPAL_NOT_ENOUGH_DATA) {
        require(!got.ok && got.error_code == GDK_PIXBUF_ERROR_CORRUPT_IMAGE && pixbuf);
        require(got.message.find("ends early") != std::string::npos);
    } else {
        require(!got.ok && got.error_code != -1);
        if (e.status == KPAL_BAD_SIZE) {
            require(got.error_code == GDK_PIXBUF_ERROR_CORRUPT_IMAGE);
            require(got.message.find(" pixels") != std::string::npos);
        }
        return;
    }
    const bool asked = aw > 0;
    const bool scaled_up = asked && (aw > e.info.width || ah > e.info.height);
    require(gdk_pixbuf_get_width(pixbuf) == (asked ? aw : e.info.width));
    require(gdk_pixbuf_get_height(pixbuf) == (asked ? ah : e.info.height));
    if (scaled_up) return;
    compare_pixels(pixbuf, e);
    if (e.status == KPAL_OK) require(got.rows_updated == gdk_pixbuf_get_height(pixbuf));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    use_built_loader();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint32_t seed = data[0] * 2654435761u + 1;
    const int ask = data[1];
    data += 2;
    size -= 2;
    Expected e;
    e.status = kpal_read_header(data, size, &e.info);
    int aw = 0;
    int ah = 0;
    if (e.status == KPAL_OK) {
        const std::uint64_t pixels = std::uint64_t(e.info.width) * e.info.height;
        if (ask != 0) {
            aw = asked_side(e.info.width, ask >> 4);
            ah = asked_side(e.info.height, ask & 15);
        }
        if (pixels > k_max_pixels || std::uint64_t(aw) * std::uint64_t(ah) > k_max_pixels) return 0;
        e.indices.resize(pixels);
        e.status = kpal_decode(data, size, &e.info, e.indices.data(), e.indices.size());
    }

    use_built_loader();
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("kpal", &error);
    require(loader != nullptr);
    if (aw > 0) gdk_pixbuf_loader_set_size(loader, aw, ah);
    const Loaded got = load(loader, data, size, seed);
    compare(loader, got, e, aw, ah);
    g_object_unref(loader);
    return 0;
}
