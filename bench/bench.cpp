// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmark: makes its input pictures, checks that the converter writes
// exactly the file the format defines for each, then times side by side the
// decode floor, the converter, ImageMagick, Pillow's decoding and the viewer's
// rebuild, and prints one table; then a second one for colour reduction
// (converter --colours, pngquant, ImageMagick -colors) with the error of each
// result (reduction.cpp).
//
//   kpal_bench [--work DIR] [--runs N] [--large] [--only NAME]
//
// Wall time runs from starting the child to its exit; peak memory is the
// child's maximum resident set size as the kernel reports it to wait4, the
// figure /usr/bin/time -v prints. Each figure is the median of N runs after
// one warm-up run; the programs take turns, run by run.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
using bench::RunResult;

// Drives the benchmark from main: input pictures are made once and kept in the work folder, then
// each selected case gets an untimed first run that checks the output and decides which programs
// are timed. A Row gathers the check and the measures of one case, and print_table and print_goals
// read the finished rows. Colour reduction and sprites go to their own modules through setup
// structs, and the edge cases run last. After a completed run the exit code depends on exact
// output alone; a missed speed goal is printed but does not change it.
constexpr int k_size = 4096;
constexpr int k_large_size = 16384;
constexpr int k_magick_runs = 3;     // at most, whatever --runs says
constexpr int k_reduction_runs = 3;  // at most, for each program of the colour-reduction table
constexpr const char* k_photo_file = "photo.png";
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
    // Matched as a part of the file name, not of the case's title; empty selects everything.
    // "cartoon" leaves out the two later tables, while "png" also brings in the colour reduction,
    // whose input is photo.png.
    std::string only;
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
int check_edge_cases(const std::string& dir) {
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
        // The output of an earlier run was removed just above, so whatever exists afterwards was
        // written by this one.
        const RunResult r = run_program({KPAL_BENCH_CONVERTER, in}, dir + "/stderr.txt");
        const Bytes expected = bench::reference_kpal(*e.picture);
        std::string problem;
        // An empty reference stands for a picture the format cannot hold. Success of the converter
        // and a file left behind each count as a failure then.
        if (expected.empty()) {
            if (r.ok || exists(kpal)) problem = "converted a picture of more than 256 colours";
        } else if (!r.ok) {
            problem = "converter failed: " + r.error;
        } else if (read_bytes(kpal) != expected) {
            // A missing output ends here too, as it equals no reference.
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
    // Points into the vector of cases in main, which has to outlive the rows and must not change
    // while they are in use.
    const Case* c = nullptr;
    std::string check;  // "exact", or why not
    // The output is stored without run-length coding, which allows the converter 1.5 times the
    // floor's time instead of 1.25.
    bool raw = false;
    // floor is the yardstick for the converter and viewer_floor the one for the viewer; the viewer
    // pair is run only after a successful conversion.
    Measure floor, converter, magick, pillow, viewer, viewer_floor;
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
        "\n| input | out | check | floor ms | conv ms | conv/floor | IM ms | IM/conv | PIL ms | "
        "PIL/conv | floor MB | conv MB | conv/floor MB | IM MB | PIL MB | view ms | view floor ms "
        "| view/floor | view Mpx/s |\n");
    std::printf("|---|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
    for (const Row& r : rows) {
        // These two programs say "failed" in their time column, where the other programs show a
        // dash.
        const std::string im = r.magick.ok ? cell(r.magick, false) : "failed";
        const std::string pil = r.pillow.ok ? cell(r.pillow, false) : "failed";
        std::string mpx = "-";
        // Pixels divided by microseconds are megapixels a second: 4096 × 4096 pixels in 50 ms are
        // 16777216 / 50000, printed as 336.
        if (r.viewer.ok)
            mpx = fmt(static_cast<double>(r.c->large ? k_large_size : k_size) *
                          (r.c->large ? k_large_size : k_size) / (r.viewer.ms * 1000.0),
                      "%.0f");
        // The 19 values must stay in the order of the header's columns. The temporary strings
        // behind c_str() live until the call returns.
        std::printf(
            "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s "
            "| %s | %s |\n",
            r.c->name.c_str(), r.converter.ok ? (r.raw ? "raw" : "rle") : "-", r.check.c_str(),
            cell(r.floor, false).c_str(), cell(r.converter, false).c_str(),
            ratio(r.converter, r.floor).c_str(), im.c_str(), ratio(r.magick, r.converter).c_str(),
            pil.c_str(), ratio(r.pillow, r.converter).c_str(), cell(r.floor, true).c_str(),
            cell(r.converter, true).c_str(), ratio(r.converter, r.floor, true).c_str(),
            cell(r.magick, true).c_str(), cell(r.pillow, true).c_str(),
            cell(r.viewer, false).c_str(), cell(r.viewer_floor, false).c_str(),
            ratio(r.viewer, r.viewer_floor).c_str(), mpx.c_str());
    }
}

// One line per goal missed, so a run shows at a glance where the gaps are.
int print_goals(const std::vector<Row>& rows) {
    int missed = 0;
    auto miss = [&missed](const Row& r, const std::string& what) {
        std::printf("  %s: %s\n", r.c->name.c_str(), what.c_str());
        ++missed;
    };
    std::printf(
        "\nGoals: conv/floor <= 1.25 (rle) or 1.5 (raw); IM/conv >= 5 or 1.25; conv/floor MB <= "
        "1.5; "
        "view/floor <= 1.5.\n");
    for (const Row& r : rows) {
        // Inexact output does not end the row's checks; its speed is still judged below.
        if (r.check != "exact") miss(r, "output not exact: " + r.check);
        // Without a working converter there are no times to compare, so the other goals of this
        // row are skipped.
        if (!r.converter.ok) {
            miss(r, "converter failed: " + r.converter_error);
            continue;
        }
        const double limit = r.raw ? 1.5 : 1.25;
        // A floor of 40 ms allows 50 ms for run-length output and 60 ms for raw output. A goal
        // whose yardstick failed is left out.
        if (r.floor.ok && r.converter.ms > limit * r.floor.ms)
            miss(r, "conv/floor " + ratio(r.converter, r.floor) + " > " + fmt(limit, "%.2f"));
        if (r.floor.ok && r.converter.mb > 1.5 * r.floor.mb)
            miss(r, "conv/floor MB " + ratio(r.converter, r.floor, true) + " > 1.50");
        // Here the other program has to be the slower one: with a goal of 5 and a converter time
        // of 60 ms, ImageMagick must take at least 300 ms.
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

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that lacks its value fails this test and ends in the usage message, like an
        // unknown one.
        if (a == "--work" && i + 1 < argc) {
            opt.work = argv[++i];
        } else if (a == "--runs" && i + 1 < argc) {
            // atoi gives 0 for text that is no number; at least one run is needed so that the
            // medians have a value to work on.
            opt.runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--large") {
            opt.large = true;
        } else if (a == "--only" && i + 1 < argc) {
            opt.only = argv[++i];
        } else {
            std::fputs("usage: kpal_bench [--work DIR] [--runs N] [--large] [--only NAME]\n",
                       stderr);
            return 2;
        }
    }
    ::mkdir(opt.work.c_str(), 0755);
    // The result of mkdir is not looked at, since the folder usually exists already; a folder that
    // could not be made shows here, when the inputs cannot be written.
    if (!make_inputs(opt.work, opt.large)) return 1;
    const std::string out_dir = opt.work + "/out";
    ::mkdir(out_dir.c_str(), 0755);
    const std::string err_path = out_dir + "/stderr.txt";
    const std::string magick = magick_program();
    const std::string python = python_program();

    std::vector<Row> rows;
    const std::vector<Case> all = cases();  // rows point into it
    std::map<int, Bytes> cartoon_cache;     // the cartoon's file, shared by its six inputs
    for (const Case& c : all) {
        if (c.large && !opt.large) continue;
        if (!opt.only.empty() && c.file.find(opt.only) == std::string::npos) continue;
        const std::string in = opt.work + "/" + c.file;
        // The converter is given no output name: it writes beside its input, with .kpal added.
        const std::string kpal = in + ".kpal";
        std::fprintf(stderr, "bench: %s\n", c.name.c_str());
        Row r;
        r.c = &c;

        // The command lines are named variables because the timing list below keeps pointers to
        // them; they last until the end of this case.
        const std::vector<std::string> floor_cmd = {KPAL_BENCH_FLOOR, c.floor, in};
        const std::vector<std::string> conv_cmd = {KPAL_BENCH_CONVERTER, in};
        const std::vector<std::string> magick_cmd = {magick,
                                                     in,
                                                     "-type",
                                                     "Palette",
                                                     "-compress",
                                                     "RLE",
                                                     "BMP3:" + out_dir + "/" + c.file + ".bmp"};
        const std::vector<std::string> pillow_cmd = {python, "-c", k_pillow_script, in};
        // Reads what the converter wrote, so it depends on a conversion having succeeded before.
        const std::vector<std::string> viewer_cmd = {KPAL_BENCH_VIEWER, kpal};
        const std::vector<std::string> viewer_floor_cmd = {KPAL_BENCH_FLOOR, "kpal", kpal};

        // First runs: they warm the caches and tell which programs work on this input.
        ::unlink(kpal.c_str());
        // The old output is gone by now, so a converter that reports success without writing is
        // found out as "no output".
        const RunResult first = run_program(conv_cmd, err_path);
        r.converter.ok = first.ok;
        r.converter_error = first.error;
        if (first.ok) {
            const auto written = read_bytes(kpal);
            Bytes expected;
            if (c.source == Source::cartoon) {
                // Key 0 is the only one in use: the map serves as a value built when first needed.
                // Sharing it is right because the cartoon's reference does not depend on the input
                // path.
                if (!cartoon_cache.count(0)) cartoon_cache[0] = expected_file(c, in);
                expected = cartoon_cache[0];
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
                // Finds the first byte that differs. When one file is the beginning of the other,
                // this is the shorter length: 100 against 120 equal bytes gives 100.
                std::size_t at = 0;
                while (at < written->size() && at < expected.size() &&
                       (*written)[at] == expected[at])
                    ++at;
                r.check = "differs at byte " + std::to_string(at);
            }
            // Byte 8 of the output tells raw from run-length data, 0 meaning raw; the size test
            // comes first so that a shorter file is not read past its end.
            r.raw = written && written->size() > 8 && (*written)[8] == 0;
        } else {
            r.check = "converter failed";
        }
        const RunResult magick_first = run_program(magick_cmd, err_path);
        r.magick.ok = magick_first.ok;
        r.magick_error = magick_first.error;
        r.floor.ok = run_program(floor_cmd, err_path).ok;
        const RunResult pillow_first = run_program(pillow_cmd, err_path);
        r.pillow.ok = pillow_first.ok;
        r.pillow_error = pillow_first.error;
        // Both programs open the .kpal file. Without it their measures keep ok = false and the
        // table shows dashes.
        if (r.converter.ok) {
            r.viewer.ok = run_program(viewer_cmd, err_path).ok;
            r.viewer_floor.ok = run_program(viewer_floor_cmd, err_path).ok;
        }

        // Pairs a measure inside r with its command and samples. The pointers refer to this r, so
        // the medians must be stored before r is copied into rows.
        struct Timed {
            Measure* m;
            const std::vector<std::string>* cmd;
            std::vector<double> ms, mb;
        };
        std::vector<Timed> timed;
        // Programs that failed their first run are not listed and cost no further time.
        if (r.floor.ok) timed.push_back({&r.floor, &floor_cmd, {}, {}});
        if (r.converter.ok) timed.push_back({&r.converter, &conv_cmd, {}, {}});
        if (r.magick.ok) timed.push_back({&r.magick, &magick_cmd, {}, {}});
        if (r.pillow.ok) timed.push_back({&r.pillow, &pillow_cmd, {}, {}});
        if (r.viewer.ok) timed.push_back({&r.viewer, &viewer_cmd, {}, {}});
        if (r.viewer_floor.ok) timed.push_back({&r.viewer_floor, &viewer_floor_cmd, {}, {}});
        // Each round runs every listed program once before the next begins, so that a slow spell
        // of the machine is spread over all of them instead of falling on one.
        for (int run = 0; run < opt.runs; ++run) {
            for (Timed& t : timed) {
                // ImageMagick takes seconds a run; three runs give its median.
                if (t.m == &r.magick && run >= k_magick_runs) continue;
                const RunResult res = run_program(*t.cmd, err_path);
                // One failed run makes the whole measure invalid. Its sample is still added, but
                // the table and the goals test ok before they use the figures.
                if (!res.ok) t.m->ok = false;
                t.ms.push_back(res.ms);
                t.mb.push_back(res.mb);
            }
        }
        for (Timed& t : timed) {
            t.m->ms = median(t.ms);
            t.m->mb = median(t.mb);
        }
        // Copies the finished row; this has to come after the medians, which were written through
        // pointers to r.
        rows.push_back(r);
    }
    // Empty when --only matches none of the cases, as with "sprites"; the table and the goals are
    // left out then.
    if (!rows.empty()) {
        std::printf(
            "%d × %d inputs (cartoon 16384 × 16384 with --large); medians of %d runs (ImageMagick "
            "%d) after a "
            "warm-up; IM = %s IN -type Palette -compress RLE BMP3:OUT; PIL = %s -c 'from PIL "
            "import Image; "
            "Image.open(IN).load()' (Debian's Pillow, no pixel limit)\n",
            k_size, k_size, opt.runs, std::min(opt.runs, k_magick_runs), magick.c_str(),
            python.c_str());
        print_table(rows);
        print_goals(rows);
    }
    // The photo is not among the cases, so the filter is applied to its file name separately.
    if (opt.only.empty() || std::string(k_photo_file).find(opt.only) != std::string::npos) {
        bench::ReductionSetup reduction;
        reduction.input = opt.work + "/" + k_photo_file;
        reduction.size = k_size;
        reduction.out_dir = out_dir;
        // --runs can lower the number of runs but not raise it above the limit: 7 becomes 3, 2
        // stays 2.
        reduction.runs = std::min(opt.runs, k_reduction_runs);
        reduction.converter = KPAL_BENCH_CONVERTER;
        reduction.pngquant = pngquant_program();
        reduction.magick = magick;
        bench::reduction_table(reduction);
    }
    // The sprites have no single input file, so the filter is matched against the plain word.
    if (opt.only.empty() || std::string("sprites").find(opt.only) != std::string::npos) {
        bench::SpriteSetup sprites;
        sprites.dir = opt.work + "/sprites";
        sprites.runs = std::min(opt.runs, k_reduction_runs);
        sprites.converter = KPAL_BENCH_CONVERTER;
        sprites.pngquant = pngquant_program();
        sprites.magick = magick;
        bench::sprite_table(sprites);
    }
    std::printf("\n");
    // Runs whatever --only selects, so even a narrow run checks the converter on the small
    // pictures.
    int inexact = check_edge_cases(opt.work + "/edge");
    // A case without a reference or without output counts as inexact as well; cases that were
    // skipped have no row and do not count.
    for (const Row& r : rows) {
        if (r.check != "exact") ++inexact;
    }
    return inexact == 0 ? 0 : 1;
}
