// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmark: makes its input pictures, checks that the converter writes
// exactly the file the format defines for each, then times side by side the
// decode floor, the converter, ImageMagick, Pillow's decoding and the viewer's
// rebuild, and prints one table; then a second one for colour reduction
// (converter --colours, pngquant, ImageMagick -colors, Pillow's quantize) on
// 1, 4 and all cores with the error of each result (reduction.cpp), one for a
// set of sprites on one palette (sprites.cpp), and one for the Pillow plug-in
// beside libkpal (pillow_plugin.py).
//
//   kpal_bench [--work DIR] [--runs N] [--large] [--only NAME] [--cores LIST]
//              [--converter PATH]
//
// Wall time runs from starting the child to its exit; peak memory is the
// child's maximum resident set size as the kernel reports it to wait4, the
// figure /usr/bin/time -v prints. Each figure is the median of N runs after
// one warm-up run; the programs take turns, run by run.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/pictures.hpp"
#include "bench/process.hpp"
#include "bench/reduction.hpp"
#include "bench/reference.hpp"
#include "bench/sprites.hpp"

namespace {

using bench::Bytes;
using bench::exists;
using bench::median;
using bench::read_bytes;
using bench::run_program;
using bench::RunOptions;
using bench::RunResult;

constexpr int k_size = 4096;
constexpr int k_large_size = 16384;
constexpr int k_magick_runs = 3;     // at most, whatever --runs says
constexpr int k_reduction_runs = 3;  // at most, for each program of the colour-reduction table
constexpr const char* k_photo_file = "photo.png";
constexpr int k_pair_cores = 2;  // the converter's second column: decoding beside indexing
// Progressive JPEG: what the converter cannot do without (libjpeg's
// coefficients of the whole picture, the indices), and how far above it may peak.
constexpr double k_progressive_slack_mib = 4;
// The KPAL files the Pillow plug-in's table reads: run-length, raw and grey.
constexpr const char* k_plugin_inputs[] = {"cartoon-rgb.png", "dither.png", "grey-baseline.jpg"};
// Pillow decodes the file and nothing else; the limit that refuses very large
// pictures as decompression bombs is lifted so that the 16384² input is read too.
constexpr const char* k_pillow_script =
    "import sys\n"
    "from PIL import Image\n"
    "Image.MAX_IMAGE_PIXELS = None\n"
    "Image.open(sys.argv[1]).load()\n";
// Bump when the pictures change, so that old inputs are made again.
constexpr const char* k_inputs_version = "inputs-1";

struct Options {
    std::string work = "bench-work";
    int runs = 7;
    bool large = false;
    std::string only;
    std::string converter = KPAL_BENCH_CONVERTER;
    std::string cores;  // as given: "1,4,all"; empty: 1, 4 and all
};

// One program's result on one input. The first run sets ok and a failed timed run clears it; ms
// and mb are medians and mean nothing while ok is false.
struct Measure {
    bool ok = false;
    double ms = 0;
    double mb = 0;
};

// The picture behind an input, which decides the reference its output must equal. Inputs in
// different file formats share a source where they hold the same pixels.
enum class Source { cartoon, cartoon_large, dither, jpeg };

struct Case {
    std::string name;
    std::string file;
    std::string floor;  // the floor program's mode
    Source source;
    double im_goal;  // ImageMagick at least this many times slower
    // Run only with --large; an ImageMagick failure on such a case is not counted as a missed
    // goal.
    bool large = false;
};

// The file names must be those that make_inputs writes, for that is the only link between the two.
// The ImageMagick goal is 1.25 for the two inputs that already hold palette indices and 5 for the
// others.
std::vector<Case> cases() {
    return {
        {"cartoon RGB PNG", "cartoon-rgb.png", "png", Source::cartoon, 5},
        {"cartoon palette PNG", "cartoon-palette.png", "png", Source::cartoon, 1.25},
        {"cartoon 8-bit BMP", "cartoon-8bit.bmp", "file", Source::cartoon, 1.25},
        {"cartoon 24-bit BMP", "cartoon-24bit.bmp", "file", Source::cartoon, 5},
        {"cartoon TGA", "cartoon.tga", "file", Source::cartoon, 5},
        {"cartoon RLE TGA", "cartoon-rle.tga", "file", Source::cartoon, 5},
        {"dither RGB PNG", "dither.png", "png", Source::dither, 5},
        {"grey JPEG baseline", "grey-baseline.jpg", "jpeg", Source::jpeg, 5},
        {"grey JPEG progressive", "grey-progressive.jpg", "jpeg", Source::jpeg, 5},
        {"cartoon 16384² PNG", "cartoon-16k.png", "png", Source::cartoon_large, 5, true},
    };
}

// Writes an input through a temporary name, so that a broken run leaves no half file.
template <class Write>
bool make_input(const std::string& path, Write write) {
    // A file under its final name is taken as complete, which holds because that name appears only
    // with the rename below. A failed write leaves at most the .part file, which this test does
    // not look at.
    if (exists(path)) return true;
    std::fprintf(stderr, "bench: making %s\n", path.c_str());
    const std::string temp = path + ".part";
    if (!write(temp)) return false;
    return ::rename(temp.c_str(), path.c_str()) == 0;
}

bool make_inputs(const std::string& dir, bool large) {
    // The version is in the stamp's name, so a new version string simply finds no stamp.
    const std::string stamp = dir + "/" + k_inputs_version;
    // The old files have to go first, because make_input keeps whatever already exists.
    if (!exists(stamp)) {
        // Inputs of another version of the pictures: make them all again.
        for (const Case& c : cases()) ::unlink((dir + "/" + c.file).c_str());
        ::unlink((dir + "/" + k_photo_file).c_str());
    }
    const bench::CartoonPicture cartoon(k_size, k_size);
    const bench::DitherPicture dither(k_size, k_size);
    auto at = [&](const char* name) { return dir + "/" + name; };
    // The chain stops at the first input that cannot be made, and no stamp is written then.
    bool ok =
        make_input(at("cartoon-rgb.png"),
                   [&](const std::string& p) { return bench::write_png_rgb(p, cartoon); }) &&
        make_input(at("cartoon-palette.png"),
                   [&](const std::string& p) { return bench::write_png_palette(p, cartoon); }) &&
        make_input(at("cartoon-8bit.bmp"),
                   [&](const std::string& p) { return bench::write_bmp8(p, cartoon); }) &&
        make_input(at("cartoon-24bit.bmp"),
                   [&](const std::string& p) { return bench::write_bmp24(p, cartoon); }) &&
        make_input(at("cartoon.tga"),
                   [&](const std::string& p) { return bench::write_tga(p, cartoon, false); }) &&
        make_input(at("cartoon-rle.tga"),
                   [&](const std::string& p) { return bench::write_tga(p, cartoon, true); }) &&
        make_input(at("dither.png"),
                   [&](const std::string& p) { return bench::write_png_rgb(p, dither); }) &&
        make_input(at("grey-baseline.jpg"),
                   [&](const std::string& p) {
                       return bench::write_grey_jpeg(p, k_size, k_size, false);
                   }) &&
        make_input(at("grey-progressive.jpg"),
                   [&](const std::string& p) {
                       return bench::write_grey_jpeg(p, k_size, k_size, true);
                   }) &&
        make_input(at(k_photo_file), [&](const std::string& p) {
            // Built inside the writer, so the photo is computed only when its file is missing.
            const bench::PhotoPicture photo(k_size, k_size);
            return bench::write_png_rgb(p, k_size, k_size,
                                        [&](int y, bench::Rgb* out) { photo.colour_row(y, out); });
        });
    // The large input does not affect the stamp: a run without --large writes the stamp too, and a
    // later run with it finds just this one file missing and makes it.
    if (ok && large) {
        const bench::CartoonPicture big(k_large_size, k_large_size);
        ok = make_input(at("cartoon-16k.png"),
                        [&](const std::string& p) { return bench::write_png_rgb(p, big); });
    }
    // Written last, so that a run broken off earlier leaves no stamp and the next one starts again
    // from nothing.
    if (ok) std::ofstream(stamp) << "made by kpal_bench\n";
    return ok;
}

// The exact file the format defines for a case's picture.
Bytes expected_file(const Case& c, const std::string& path) {
    // The drawn pictures are generated afresh here rather than read from the input, so a fault in
    // reading the input cannot hide in the reference.
    switch (c.source) {
        case Source::cartoon:
            return bench::reference_kpal(bench::CartoonPicture(k_size, k_size));
        case Source::cartoon_large:
            return bench::reference_kpal(bench::CartoonPicture(k_large_size, k_large_size));
        case Source::dither:
            return bench::reference_kpal(bench::DitherPicture(k_size, k_size));
        case Source::jpeg: {
            int w = 0, h = 0;
            std::vector<bench::Rgb> pixels;
            // JPEG is lossy, so the expected pixels are what decoding this very file gives, not
            // the picture it was made from. An empty result tells the caller that there is no
            // reference.
            if (!bench::decode_jpeg(path, w, h, pixels)) return {};
            return bench::reference_kpal(w, h, [&](int y, bench::Rgb* out) {
                std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(y) * w, w, out);
            });
        }
    }
    return {};
}

// A small picture given pixel by pixel, for the edge cases.
class TinyPicture final : public bench::IndexedPicture {
  public:
    // The indices run row by row from the top. There must be w × h of them, each below the
    // palette's size, since row copies them without a check.
    TinyPicture(int w, int h, std::vector<bench::Rgb> palette, std::vector<std::uint8_t> indices)
        : w_(w), h_(h), palette_(std::move(palette)), indices_(std::move(indices)) {}
    int width() const override { return w_; }
    int height() const override { return h_; }
    const std::vector<bench::Rgb>& palette() const override { return palette_; }
    void row(int y, std::uint8_t* out) const override {
        std::copy_n(indices_.begin() + static_cast<std::ptrdiff_t>(y) * w_, w_, out);
    }

  private:
    int w_, h_;
    std::vector<bench::Rgb> palette_;
    std::vector<std::uint8_t> indices_;
};

// Runs of the given lengths with colours taken in turn from `cycle` entries.
std::shared_ptr<const bench::IndexedPicture> runs_picture(int w, int h,
                                                          std::vector<bench::Rgb> palette,
                                                          const std::vector<int>& lengths,
                                                          int cycle) {
    std::vector<std::uint8_t> indices;
    // Whole runs are added until the picture is full, starting again at the first length when the
    // list ends. Row ends are ignored: at width 13 with lengths 5 and 9, the second run covers
    // columns 5 to 12 and the first pixel of the next row. The lengths must not all be 0, or the
    // loop would not end, and cycle must be from 1 to the palette's size.
    for (std::size_t i = 0; indices.size() < static_cast<std::size_t>(w) * h; ++i) {
        const int n = lengths[i % lengths.size()];
        for (int k = 0; k < n; ++k) indices.push_back(static_cast<std::uint8_t>(i % cycle));
    }
    // Cuts the last run to fit. For 13 × 7 = 91 pixels and lengths 5, 9, 1, 30, two rounds give
    // 90, the next run makes it 95, and 4 pixels are dropped.
    indices.resize(static_cast<std::size_t>(w) * h);
    return std::make_shared<TinyPicture>(w, h, std::move(palette), std::move(indices));
}

// Every pixel its own colour: more than a palette can hold.
class AllColoursPicture final : public bench::IndexedPicture {
  public:
    AllColoursPicture(int w, int h) : w_(w), h_(h) {}
    int width() const override { return w_; }
    int height() const override { return h_; }
    const std::vector<bench::Rgb>& palette() const override { return palette_; }
    // Indices cannot express this picture, so every pixel gets index 0 here and the real colours
    // come from colour_row alone.
    void row(int, std::uint8_t* out) const override { std::fill_n(out, w_, 0); }
    void colour_row(int y, bench::Rgb* out) const override {
        // The factor is odd, so pixel numbers below 2^24 give different colours even after the
        // mask: pixel 1 is 0x010305, pixel 2 is 0x02060A.
        for (int x = 0; x < w_; ++x)
            out[x] = static_cast<bench::Rgb>(y * w_ + x) * 0x010305u & 0xFFFFFFu;
    }

  private:
    int w_, h_;
    // One entry, so that the index 0 from row is still a valid one.
    std::vector<bench::Rgb> palette_ = {0};
};

struct EdgeCase {
    std::string file;
    std::shared_ptr<const bench::IndexedPicture> picture;
    // A plain function pointer with two parameters, so a writer that takes more needs a wrapper
    // that fixes the rest.
    bool (*write)(const std::string&, const bench::IndexedPicture&);
};

// Fixes the run-length flag of write_tga to fit EdgeCase::write; write_tga_rle does the same for
// the other setting.
bool write_tga_raw(const std::string& p, const bench::IndexedPicture& q) {
    return bench::write_tga(p, q, false);
}
bool write_tga_rle(const std::string& p, const bench::IndexedPicture& q) {
    return bench::write_tga(p, q, true);
}

// Small inputs where the converter's fast paths have their edges: row
// padding, runs across rows and at 254 and 255 pixels, colour tables whose
// entries repeat a colour, one pixel, 256 and 257 colours.
std::vector<EdgeCase> edge_cases() {
    const std::vector<bench::Rgb> three = {0x0000FF, 0x00FF00, 0xFF0000};
    std::vector<bench::Rgb> many256;
    // The odd factor keeps all 256 entries different after the mask, although the last products go
    // past 24 bits.
    for (int i = 0; i < 256; ++i)
        many256.push_back(static_cast<bench::Rgb>(i * 0x010203 + 7) & 0xFFFFFF);
    // Entries 0 and 2 share a colour: the table's runs are not the picture's runs.
    const std::vector<bench::Rgb> repeated = {0x123456, 0x00FF00, 0x123456, 0xFF0000};
    // The indices fall from 255 to 0, so the order in which colours first appear is the reverse of
    // the palette's order.
    std::vector<std::uint8_t> ramp(256);
    for (int i = 0; i < 256; ++i) ramp[i] = static_cast<std::uint8_t>(255 - i);
    // The widths are chosen for their remainders: 13 pixels of one byte and 5 pixels of three
    // bytes both need padding to reach the 16 bytes of a BMP row. A run of 508 is twice 254, and
    // at width 300 the run of 255 that starts at column 254 crosses into the next row. The last
    // two pictures hold 257 and 17 × 17 = 289 colours, both beyond a palette.
    return {
        {"edge-odd-width-8bit.bmp", runs_picture(13, 7, three, {5, 9, 1, 30}, 3),
         bench::write_bmp8},
        {"edge-odd-width-24bit.bmp", runs_picture(5, 9, three, {4, 1, 2, 11}, 3),
         bench::write_bmp24},
        {"edge-repeated-table.bmp", runs_picture(17, 5, repeated, {3, 3, 7, 1}, 4),
         bench::write_bmp8},
        {"edge-runs-254.png", runs_picture(300, 4, three, {254, 255, 508, 1, 253}, 2),
         bench::write_png_rgb},
        {"edge-runs-254.bmp", runs_picture(300, 4, three, {254, 255, 508, 1, 253}, 2),
         bench::write_bmp8},
        {"edge-runs-254.tga", runs_picture(301, 4, three, {254, 255, 508, 1, 253}, 2),
         write_tga_rle},
        {"edge-one-pixel.tga",
         std::make_shared<TinyPicture>(1, 1, std::vector<bench::Rgb>{0xABCDEF},
                                       std::vector<std::uint8_t>{0}),
         write_tga_raw},
        {"edge-256-colours.png", std::make_shared<TinyPicture>(16, 16, many256, ramp),
         bench::write_png_palette},
        {"edge-256-colours.bmp", std::make_shared<TinyPicture>(16, 16, many256, ramp),
         bench::write_bmp8},
        {"edge-257-colours.png", std::make_shared<AllColoursPicture>(257, 1), bench::write_png_rgb},
        {"edge-257-colours.bmp", std::make_shared<AllColoursPicture>(17, 17), bench::write_bmp24},
    };
}

// Every edge case through the converter, compared with the second encoder;
// a picture of more than 256 colours must be refused with no file left.
// Returns the number of failures, after one line for each.
int check_edge_cases(const std::string& dir, const std::string& converter) {
    ::mkdir(dir.c_str(), 0755);
    int failed = 0;
    int count = 0;
    for (const EdgeCase& e : edge_cases()) {
        ++count;
        const std::string in = dir + "/" + e.file;
        const std::string kpal = in + ".kpal";
        if (!e.write(in, *e.picture)) {
            ++failed;
            continue;
        }
        ::unlink(kpal.c_str());
        const RunResult r = run_program({converter, in}, dir + "/stderr.txt");
        const Bytes expected = bench::reference_kpal(*e.picture);
        std::string problem;
        if (expected.empty()) {
            if (r.ok || exists(kpal)) problem = "converted a picture of more than 256 colours";
        } else if (!r.ok) {
            problem = "converter failed: " + r.error;
        } else if (read_bytes(kpal) != expected) {
            problem = "output differs from the second encoder";
        }
        if (!problem.empty()) {
            std::printf("  %s: %s\n", e.file.c_str(), problem.c_str());
            ++failed;
        }
    }
    std::printf("Edge cases: %d of %d exact%s\n", count - failed, count,
                failed ? "" : " (or refused, as they must be)");
    return failed;
}

struct Row {
    const Case* c = nullptr;
    std::string check;  // "exact", or why not
    bool raw = false;
    Measure floor, converter, converter2, magick, pillow, viewer, viewer_floor;
    std::string pair;  // the processors of conv 2c
    std::string magick_error, converter_error, pillow_error;
};

// The format must take exactly one double. Text beyond 31 characters is cut off.
std::string fmt(double v, const char* f = "%.1f") {
    char b[32];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

// A measure that failed shows as a dash. Times below 100 ms keep one decimal and longer ones none:
// 42.31 gives "42.3", 1234.6 gives "1235".
std::string cell(const Measure& m, bool memory) {
    if (!m.ok) return "-";
    return memory ? fmt(m.mb, "%.0f") : fmt(m.ms, m.ms < 100 ? "%.1f" : "%.0f");
}

// Divides a by b, so the order of the arguments sets the reading: converter over floor should be
// small, ImageMagick over converter large. Either side failing gives a dash, which also keeps
// unset zeros out of the division.
std::string ratio(const Measure& a, const Measure& b, bool memory = false) {
    if (!a.ok || !b.ok) return "-";
    const double x = memory ? a.mb / b.mb : a.ms / b.ms;
    return fmt(x, "%.2f");
}

void print_table(const std::vector<Row>& rows) {
    std::printf(
        "\n| input | out | check | floor ms | conv ms | conv/floor | conv 2c ms | conv 2c/floor | "
        "2c on | IM ms | IM/conv | PIL ms | PIL/conv | floor MB | conv MB | conv/floor MB | conv "
        "2c MB | IM "
        "MB | PIL MB | view ms | view floor ms | view/floor | view Mpx/s |\n");
    std::printf(
        "|---|---|---|--:|--:|--:|--:|--:|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|"
        "--:|\n");
    for (const Row& r : rows) {
        const std::string im = r.magick.ok ? cell(r.magick, false) : "failed";
        const std::string pil = r.pillow.ok ? cell(r.pillow, false) : "failed";
        std::string mpx = "-";
        if (r.viewer.ok)
            mpx = fmt(static_cast<double>(r.c->large ? k_large_size : k_size) *
                          (r.c->large ? k_large_size : k_size) / (r.viewer.ms * 1000.0),
                      "%.0f");
        std::printf(
            "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s "
            "| %s | %s | %s | %s | %s | %s |\n",
            r.c->name.c_str(), r.converter.ok ? (r.raw ? "raw" : "rle") : "-", r.check.c_str(),
            cell(r.floor, false).c_str(), cell(r.converter, false).c_str(),
            ratio(r.converter, r.floor).c_str(), cell(r.converter2, false).c_str(),
            ratio(r.converter2, r.floor).c_str(), r.pair.c_str(), im.c_str(),
            ratio(r.magick, r.converter).c_str(), pil.c_str(), ratio(r.pillow, r.converter).c_str(),
            cell(r.floor, true).c_str(), cell(r.converter, true).c_str(),
            ratio(r.converter, r.floor, true).c_str(), cell(r.converter2, true).c_str(),
            cell(r.magick, true).c_str(), cell(r.pillow, true).c_str(),
            cell(r.viewer, false).c_str(), cell(r.viewer_floor, false).c_str(),
            ratio(r.viewer, r.viewer_floor).c_str(), mpx.c_str());
    }
}

// What a progressive JPEG's conversion cannot do without: libjpeg holds every
// coefficient of the picture (64 of two bytes for each 8 × 8 block of its one
// grey component), the converter one index byte a pixel. In MiB.
double progressive_floor_mib(int width, int height, double& coefficients, double& indices) {
    const double blocks = std::ceil(width / 8.0) * std::ceil(height / 8.0);
    coefficients = blocks * 64 * 2 / (1024.0 * 1024.0);
    indices = static_cast<double>(width) * height / (1024.0 * 1024.0);
    return coefficients + indices;
}

void print_progressive(const Row& r) {
    const int size = r.c->large ? k_large_size : k_size;
    double coefficients = 0, indices = 0;
    const double limit =
        progressive_floor_mib(size, size, coefficients, indices) + k_progressive_slack_mib;
    std::printf(
        "\n%s: conv peak %s MiB (all cores), %s MiB (2 cores); limit = coefficients %.0f MiB + "
        "indices %.0f MiB + %.0f MiB = %.0f MiB\n",
        r.c->name.c_str(), cell(r.converter, true).c_str(), cell(r.converter2, true).c_str(),
        coefficients, indices, k_progressive_slack_mib, limit);
}

// One line per goal missed, so a run shows at a glance where the gaps are.
int print_goals(const std::vector<Row>& rows) {
    int missed = 0;
    auto miss = [&missed](const Row& r, const std::string& what) {
        std::printf("  %s: %s\n", r.c->name.c_str(), what.c_str());
        ++missed;
    };
    std::printf(
        "\nGoals: conv/floor <= 1.25 (rle) or 1.5 (raw); conv 2c/floor <= 1.0 (all but "
        "progressive JPEG); progressive JPEG conv peak <= coefficients + indices + 4 MiB; IM/conv "
        ">= 5 or 1.25; conv/floor MB <= 1.5; view/floor <= 1.5.\n");
    for (const Row& r : rows) {
        if (r.check != "exact") miss(r, "output not exact: " + r.check);
        if (!r.converter.ok) {
            miss(r, "converter failed: " + r.converter_error);
            continue;
        }
        const double limit = r.raw ? 1.5 : 1.25;
        const bool progressive = r.c->file.find("progressive") != std::string::npos;
        if (r.floor.ok && r.converter.ms > limit * r.floor.ms)
            miss(r, "conv/floor " + ratio(r.converter, r.floor) + " > " + fmt(limit, "%.2f"));
        if (r.floor.ok && r.converter2.ok && !progressive && r.converter2.ms > r.floor.ms)
            miss(r, "conv 2c/floor " + ratio(r.converter2, r.floor) + " > 1.00");
        if (r.floor.ok && r.converter.mb > 1.5 * r.floor.mb)
            miss(r, "conv/floor MB " + ratio(r.converter, r.floor, true) + " > 1.50");
        if (progressive) {
            const int size = r.c->large ? k_large_size : k_size;
            double coefficients = 0, indices = 0;
            const double limit_mib =
                progressive_floor_mib(size, size, coefficients, indices) + k_progressive_slack_mib;
            const double peak = std::max(r.converter.mb, r.converter2.mb);
            if (peak > limit_mib)
                miss(r, "conv peak " + fmt(peak, "%.1f") + " MiB > " + fmt(limit_mib, "%.0f") +
                            " MiB");
        }
        if (r.magick.ok && r.magick.ms < r.c->im_goal * r.converter.ms)
            miss(r, "IM/conv " + ratio(r.magick, r.converter) + " < " + fmt(r.c->im_goal, "%.2f"));
        if (!r.magick.ok && !r.c->large) miss(r, "ImageMagick failed: " + r.magick_error);
        if (!r.pillow.ok) miss(r, "Pillow failed: " + r.pillow_error);
        if (r.viewer.ok && r.viewer_floor.ok && r.viewer.ms > 1.5 * r.viewer_floor.ms)
            miss(r, "view/floor " + ratio(r.viewer, r.viewer_floor) + " > 1.50");
    }
    if (missed == 0) std::printf("  all met\n");
    return missed;
}

std::string magick_program() {
    // The distribution's own convert, not a wrapper earlier in PATH.
    for (const char* p : {"/usr/bin/convert", "/usr/bin/convert-im6.q16"}) {
        if (exists(p)) return p;
    }
    return "convert";
}

// Debian's python3, which has python3-pil, not one earlier in PATH.
std::string python_program() { return exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }
// Prefers the system's copy and falls back to the bare name, as the two functions above do.
std::string pngquant_program() {
    return exists("/usr/bin/pngquant") ? "/usr/bin/pngquant" : "pngquant";
}

// Says which peer is missing and how to install it; its rows then show as failed.
void check_peers(const std::string& magick, const std::string& pngquant, const std::string& python,
                 const std::string& converter) {
    std::vector<std::string> missing;
    if (::access(magick.c_str(), X_OK) != 0) missing.push_back("imagemagick");
    if (::access(pngquant.c_str(), X_OK) != 0) missing.push_back("pngquant");
    if (::access(python.c_str(), X_OK) != 0 ||
        !run_program({python, "-c", "import PIL"}, "/dev/null").ok)
        missing.push_back("python3-pil");
    std::string list;
    for (const std::string& m : missing) list += " " + m;
    if (!missing.empty())
        std::fprintf(stderr,
                     "bench: missing peers, their rows fail: install with  sudo apt-get install "
                     "-y%s\n",
                     list.c_str());
    if (::access(converter.c_str(), X_OK) != 0)
        std::fprintf(stderr, "bench: no converter at %s\n", converter.c_str());
}

// "1,4,all" into ascending core counts; the default 1, 4 and all (4 only when
// the machine has more). Empty when the list is not one of counts.
std::vector<int> core_counts(const std::string& list, int all) {
    std::vector<int> counts;
    if (list.empty()) {
        counts = {1, all};
        if (all > 4) counts.push_back(4);
    }
    for (std::size_t at = 0; at < list.size();) {
        std::size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(at, end - at);
        char* rest = nullptr;
        const long n = item == "all" ? all : std::strtol(item.c_str(), &rest, 10);
        if (n < 1 || n > all || (item != "all" && (rest == item.c_str() || *rest != '\0')))
            return {};
        counts.push_back(static_cast<int>(n));
        at = end + 1;
    }
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    return counts;
}

bool parse_options(int argc, char** argv, Options& opt) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool value = i + 1 < argc;
        if (a == "--work" && value) {
            opt.work = argv[++i];
        } else if (a == "--runs" && value) {
            opt.runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--large") {
            opt.large = true;
        } else if (a == "--only" && value) {
            opt.only = argv[++i];
        } else if (a == "--cores" && value) {
            opt.cores = argv[++i];
        } else if (a == "--converter" && value) {
            opt.converter = argv[++i];
        } else {
            return false;
        }
    }
    return true;
}

struct Context {
    Options opt;
    std::string out_dir, err_path, magick, python;
    std::vector<int> cpus;               // the processors the bench may use
    std::map<int, Bytes> cartoon_cache;  // the cartoon's file, shared by its six inputs
};

// The converter's first output for a case against the file the format defines.
void check_output(Row& r, const Case& c, const std::string& in, Context& ctx) {
    const auto written = read_bytes(in + ".kpal");
    Bytes expected;
    if (c.source == Source::cartoon) {
        if (!ctx.cartoon_cache.count(0)) ctx.cartoon_cache[0] = expected_file(c, in);
        expected = ctx.cartoon_cache[0];
    } else {
        expected = expected_file(c, in);
    }
    if (!written) {
        r.check = "no output";
    } else if (expected.empty()) {
        r.check = "no reference";
    } else if (*written == expected) {
        r.check = "exact";
    } else {
        std::size_t at = 0;
        while (at < written->size() && at < expected.size() && (*written)[at] == expected[at]) ++at;
        r.check = "differs at byte " + std::to_string(at);
    }
    r.raw = written && written->size() > 8 && (*written)[8] == 0;
}

struct Timed {
    Measure* m;
    std::vector<std::string> cmd;
    RunOptions options;
    int runs;
    std::vector<double> ms, mb;
};

// Every program in turn, run by run; the medians into their measures.
void time_programs(std::vector<Timed>& timed, const std::string& err_path) {
    int most = 0;
    for (const Timed& t : timed) most = std::max(most, t.runs);
    for (int run = 0; run < most; ++run) {
        for (Timed& t : timed) {
            if (run >= t.runs) continue;
            const RunResult res = run_program(t.cmd, err_path, t.options);
            if (!res.ok) t.m->ok = false;
            t.ms.push_back(res.ms);
            t.mb.push_back(res.mb);
        }
    }
    for (Timed& t : timed) {
        t.m->ms = median(t.ms);
        t.m->mb = median(t.mb);
    }
}

Row measure_case(const Case& c, Context& ctx) {
    const Options& opt = ctx.opt;
    const std::string in = opt.work + "/" + c.file;
    const std::string kpal = in + ".kpal";
    std::fprintf(stderr, "bench: %s\n", c.name.c_str());
    Row r;
    r.c = &c;
    const std::vector<std::string> floor_cmd = {KPAL_BENCH_FLOOR, c.floor, in};
    const std::vector<std::string> conv_cmd = {opt.converter, in};
    const std::vector<std::string> magick_cmd = {ctx.magick,
                                                 in,
                                                 "-type",
                                                 "Palette",
                                                 "-compress",
                                                 "RLE",
                                                 "BMP3:" + ctx.out_dir + "/" + c.file + ".bmp"};
    const std::vector<std::string> pillow_cmd = {ctx.python, "-c", k_pillow_script, in};
    const std::vector<std::string> viewer_cmd = {KPAL_BENCH_VIEWER, kpal};
    const std::vector<std::string> viewer_floor_cmd = {KPAL_BENCH_FLOOR, "kpal", kpal};
    RunOptions pair;  // the two least busy processors at the time
    if (ctx.cpus.size() >= k_pair_cores) pair.cpus = bench::idlest_cpus(ctx.cpus, k_pair_cores);
    r.pair = bench::cpu_list(pair.cpus);

    // First runs: they warm the caches and tell which programs work on this input.
    ::unlink(kpal.c_str());
    const RunResult first = run_program(conv_cmd, ctx.err_path);
    r.converter.ok = first.ok;
    r.converter_error = first.error;
    if (first.ok) {
        check_output(r, c, in, ctx);
    } else {
        r.check = "converter failed";
    }
    r.converter2.ok = first.ok && !pair.cpus.empty();
    const RunResult magick_first = run_program(magick_cmd, ctx.err_path);
    r.magick.ok = magick_first.ok;
    r.magick_error = magick_first.error;
    r.floor.ok = run_program(floor_cmd, ctx.err_path).ok;
    const RunResult pillow_first = run_program(pillow_cmd, ctx.err_path);
    r.pillow.ok = pillow_first.ok;
    r.pillow_error = pillow_first.error;
    if (r.converter.ok) {
        r.viewer.ok = run_program(viewer_cmd, ctx.err_path).ok;
        r.viewer_floor.ok = run_program(viewer_floor_cmd, ctx.err_path).ok;
    }
    // ImageMagick takes seconds a run; three runs give its median.
    const int magick_runs = std::min(opt.runs, k_magick_runs);
    std::vector<Timed> timed;
    auto add = [&](Measure& m, const std::vector<std::string>& cmd, const RunOptions& o, int n) {
        if (m.ok) timed.push_back({&m, cmd, o, n, {}, {}});
    };
    add(r.floor, floor_cmd, {}, opt.runs);
    add(r.converter, conv_cmd, {}, opt.runs);
    add(r.converter2, conv_cmd, pair, opt.runs);
    add(r.magick, magick_cmd, {}, magick_runs);
    add(r.pillow, pillow_cmd, {}, opt.runs);
    add(r.viewer, viewer_cmd, {}, opt.runs);
    add(r.viewer_floor, viewer_floor_cmd, {}, opt.runs);
    time_programs(timed, ctx.err_path);
    return r;
}

void decode_table(Context& ctx, const std::vector<Case>& all, std::vector<Row>& rows) {
    const Options& opt = ctx.opt;
    for (const Case& c : all) {
        if (c.large && !opt.large) continue;
        if (!opt.only.empty() && c.file.find(opt.only) == std::string::npos) continue;
        rows.push_back(measure_case(c, ctx));
    }
    if (rows.empty()) return;
    std::printf(
        "%d × %d inputs (cartoon 16384 × 16384 with --large); medians of %d runs (ImageMagick "
        "%d) after a warm-up; conv = %s IN on all cores, conv 2c = the same bound to two "
        "processors %s (as taskset -c does: the two least busy when the input's runs start, "
        "listed under '2c on'); IM = %s IN -type Palette -compress RLE BMP3:OUT; PIL = %s -c "
        "'from PIL import Image; Image.open(IN).load()' (Debian's Pillow, no pixel limit)\n",
        k_size, k_size, opt.runs, std::min(opt.runs, k_magick_runs), opt.converter.c_str(),
        ctx.cpus.size() >= k_pair_cores ? ("of " + bench::cpu_list(ctx.cpus)).c_str()
                                        : "(fewer than two: not run)",
        ctx.magick.c_str(), ctx.python.c_str());
    print_table(rows);
    for (const Row& r : rows)
        if (r.c->file.find("progressive") != std::string::npos) print_progressive(r);
    print_goals(rows);
}

// The Pillow plug-in beside libkpal on the bench's KPAL files (made here when
// an earlier run left none); pillow_plugin.py prints the table and its goal.
void plugin_table(const Context& ctx) {
    std::vector<std::string> cmd = {ctx.python, KPAL_BENCH_PILLOW_SCRIPT, "--runs",
                                    std::to_string(std::max(ctx.opt.runs, 9)), KPAL_BENCH_LIBKPAL};
    for (const char* file : k_plugin_inputs) {
        const std::string in = ctx.opt.work + "/" + file;
        if (!exists(in + ".kpal")) run_program({ctx.opt.converter, in}, ctx.err_path);
        cmd.push_back(in + ".kpal");
    }
    std::fprintf(stderr, "bench: the Pillow plug-in\n");
    RunOptions options;
    options.stdout_path = ctx.out_dir + "/pillow-plugin.txt";
    const RunResult r = run_program(cmd, ctx.err_path, options);
    const std::optional<Bytes> text = read_bytes(options.stdout_path);
    if (text) std::fwrite(text->data(), 1, text->size(), stdout);
    if (!r.ok) std::printf("\nThe Pillow plug-in's table failed: %s\n", r.error.c_str());
}

bool wanted(const Options& opt, const char* table) {
    return opt.only.empty() || std::string(table).find(opt.only) != std::string::npos;
}

void reduction_tables(const Context& ctx, const std::vector<int>& counts) {
    const Options& opt = ctx.opt;
    if (wanted(opt, k_photo_file)) {
        bench::ReductionSetup reduction;
        reduction.input = opt.work + "/" + k_photo_file;
        reduction.size = k_size;
        reduction.out_dir = ctx.out_dir;
        reduction.runs = std::min(opt.runs, k_reduction_runs);
        reduction.converter = opt.converter;
        reduction.pngquant = pngquant_program();
        reduction.magick = ctx.magick;
        reduction.python = ctx.python;
        reduction.cpus = ctx.cpus;
        reduction.core_counts = counts;
        bench::reduction_table(reduction);
    }
    if (wanted(opt, "sprites")) {
        bench::SpriteSetup sprites;
        sprites.dir = opt.work + "/sprites";
        sprites.runs = std::min(opt.runs, k_reduction_runs);
        sprites.converter = opt.converter;
        sprites.pngquant = pngquant_program();
        sprites.magick = ctx.magick;
        bench::sprite_table(sprites);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Context ctx;
    Options& opt = ctx.opt;
    ctx.cpus = bench::usable_cpus();
    const std::vector<int> counts = parse_options(argc, argv, opt)
                                        ? core_counts(opt.cores, static_cast<int>(ctx.cpus.size()))
                                        : std::vector<int>{};
    if (counts.empty()) {
        std::fputs(
            "usage: kpal_bench [--work DIR] [--runs N] [--large] [--only NAME] [--cores LIST] "
            "[--converter PATH]\n  --cores LIST: counts of processors and 'all', such as "
            "1,4,all\n",
            stderr);
        return 2;
    }
    ::mkdir(opt.work.c_str(), 0755);
    if (!make_inputs(opt.work, opt.large)) return 1;
    ctx.out_dir = opt.work + "/out";
    ::mkdir(ctx.out_dir.c_str(), 0755);
    ctx.err_path = ctx.out_dir + "/stderr.txt";
    ctx.magick = magick_program();
    ctx.python = python_program();
    check_peers(ctx.magick, pngquant_program(), ctx.python, opt.converter);
    std::printf("converter: %s; processors: %s\n", opt.converter.c_str(),
                bench::cpu_list(ctx.cpus).c_str());

    std::vector<Row> rows;
    const std::vector<Case> all = cases();  // rows point into it
    decode_table(ctx, all, rows);
    if (opt.only.empty() || opt.only == "pillow") plugin_table(ctx);
    reduction_tables(ctx, counts);
    std::printf("\n");
    int inexact = check_edge_cases(opt.work + "/edge", opt.converter);
    for (const Row& r : rows) {
        if (r.check != "exact") ++inexact;
    }
    return inexact == 0 ? 0 : 1;
}
