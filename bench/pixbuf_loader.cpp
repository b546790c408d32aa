// SPDX-License-Identifier: GPL-3.0-or-later
// The gdk-pixbuf loader against libkpal on the benchmark's 4096 × 4096
// cartoon: kpal_read_file (the file read and decoded into one index byte a
// pixel) beside a GdkPixbufLoader fed the same file in 64 KiB pieces, as
// gdk_pixbuf_new_from_file feeds it (the file read and turned into RGB).
// Median wall time of the runs, taking turns. Usage:
//   kpal_bench_pixbuf [WORK_DIR [RUNS]]
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/pictures.hpp"
#include "format/kpal.h"

namespace {

using Clock = std::chrono::steady_clock;

// The cartoon as the converter writes it: colours indexed in first-occurrence
// order, then encoded.
bool write_cartoon(const std::string& path) {
    const bench::CartoonPicture cartoon(4096, 4096);
    const int w = cartoon.width();
    const int h = cartoon.height();
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w));
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        cartoon.row(y, row.data());
        for (int x = 0; x < w; ++x) {
            const bench::Rgb c = cartoon.palette()[row[x]];
            unsigned char* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            p[0] = static_cast<unsigned char>(c);
            p[1] = static_cast<unsigned char>(c >> 8);
            p[2] = static_cast<unsigned char>(c >> 16);
        }
    }
    kpal_info info{};
    std::vector<unsigned char> indices(static_cast<std::size_t>(w) * h);
    if (kpal_index_rgb(rgb.data(), w, h, &info, indices.data()) != KPAL_OK) return false;
    return kpal_write_file(path.c_str(), &info, indices.data()) == KPAL_OK;
}

double time_libkpal(const std::string& path) {
    const auto start = Clock::now();
    kpal_info info;
    unsigned char* indices = nullptr;
    const kpal_status status = kpal_read_file(path.c_str(), &info, &indices);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    kpal_free(indices);
    if (status != KPAL_OK) std::exit(1);
    return seconds;
}

double time_pixbuf(const std::string& path) {
    const auto start = Clock::now();
    FILE* f = std::fopen(path.c_str(), "rb");
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("kpal", nullptr);
    if (!f || !loader) std::exit(1);
    std::vector<guchar> piece(65536);
    bool ok = true;
    for (std::size_t n; ok && (n = std::fread(piece.data(), 1, piece.size(), f)) > 0;)
        ok = gdk_pixbuf_loader_write(loader, piece.data(), n, nullptr);
    std::fclose(f);
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (!ok || !pixbuf) std::exit(1);
    g_object_unref(loader);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::string work = argc > 1 ? argv[1] : "/tmp";
    const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
    const std::string picture = work + "/cartoon-4096.kpal";
    const std::string cache = work + "/loaders.cache";
    if (!write_cartoon(picture)) return 1;
    const std::string query =
        std::string(KPAL_QUERY_LOADERS) + " " KPAL_PIXBUF_LOADER " > " + cache;
    if (std::system(query.c_str()) != 0) return 1;
    setenv("GDK_PIXBUF_MODULE_FILE", cache.c_str(), 1);

    time_libkpal(picture);  // warm-up: the file in the page cache, the loader loaded
    time_pixbuf(picture);
    std::vector<double> kpal, pixbuf;
    for (int i = 0; i < runs; ++i) {
        kpal.push_back(time_libkpal(picture));
        pixbuf.push_back(time_pixbuf(picture));
    }
    const double k = median(kpal);
    const double p = median(pixbuf);
    std::printf("cartoon 4096x4096 KPAL, median of %d runs\n", runs);
    std::printf("  libkpal kpal_read_file       %8.1f ms\n", k * 1e3);
    std::printf("  gdk-pixbuf loader (64 KiB)   %8.1f ms  (%.2f x libkpal; goal at most 2)\n",
                p * 1e3, p / k);
    return p <= 2 * k ? 0 : 2;
}
