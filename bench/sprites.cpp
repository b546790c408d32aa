// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/sprites.hpp"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "bench/pictures.hpp"
#include "bench/process.hpp"
#include "bench/quality.hpp"

namespace bench {
namespace {

// Brings a generated set of sprites down to a small palette with three programs and compares time
// and error: the converter and ImageMagick share one palette over the set, while pngquant makes
// one for each picture. sprite_table writes the sprites as PNG files, then takes each row through
// time_row and, if that left no note, through measure. A note therefore carries a failure forward,
// and an unset mse marks a row without figures. print sets rows of the same dithering against each
// other and returns the number of goals missed.
constexpr int k_sprites = 20;
constexpr int k_colours = 64;
// print repeats both limits as text in its messages, so a change here has to be made there too.
constexpr double k_error_goal = 1.10;  // conv MSE at most this many times pngquant's
constexpr double k_time_goal = 2.0;    // conv at most this many times pngquant's time

// The pixels stay in memory after the PNG is written, because measure compares every output with
// them.
struct Sprite {
    std::string path;
    int size = 0;
    std::vector<Rgb> pixels;  // top row first
};

// Clamps each channel to 0..255 and puts red in the low byte: pack(300, -5, 16) gives 0x1000FF.
Rgb pack(int r, int g, int b) {
    auto c = [](int v) { return static_cast<Rgb>(v < 0 ? 0 : v > 255 ? 255 : v); };
    return c(r) | (c(g) << 8) | (c(b) << 16);
}

// Sprite i: a flat backdrop and five shaded blobs with dark outlines, each a
// ramp of 24 shades. As in a game's sprite set the blobs take their hues from
// one scheme of eight, each sprite's a little lighter or darker than the
// others': about 130 colours a sprite, about 1,800 together.
Sprite make_sprite(int i, const std::string& dir) {
    Sprite s;
    // Multiplying before the integer division spreads the sizes evenly: sprite 0 is 64 wide,
    // sprite 1 is 64 + 448 / 19 = 87, and the last is exactly 512.
    s.size = 64 + (512 - 64) * i / (k_sprites - 1);
    char name[32];
    std::snprintf(name, sizeof name, "/sprite%02d.png", i);
    s.path = dir + name;
    s.pixels.assign(static_cast<std::size_t>(s.size) * static_cast<std::size_t>(s.size),
                    pack(30 + i * 4, 40, 60 + i * 3));
    const double n = s.size;
    const double tone = 0.8 + 0.02 * i;  // this sprite's lightness
    for (int b = 0; b < 5; ++b) {
        const double cx = n * (0.2 + 0.15 * b), cy = n * (0.3 + 0.1 * ((b * 3 + i) % 5));
        const double r = n * (0.12 + 0.02 * ((b + i) % 4));
        const double hue = ((i + b * 3) % 8) * 0.785;  // radians: one of eight hues
        // The three channels follow one cosine, a third of a turn apart. The brightest value can
        // pass 255, as 1.18 × 238 is about 280, and pack clamps it.
        const int base[3] = {static_cast<int>(tone * (128 + 110 * std::cos(hue))),
                             static_cast<int>(tone * (128 + 110 * std::cos(hue + 2.094))),
                             static_cast<int>(tone * (128 + 110 * std::cos(hue + 4.189)))};
        for (int y = 0; y < s.size; ++y) {
            for (int x = 0; x < s.size; ++x) {
                // Distance from the centre in radii: above 1 the pixel is left as it was, and the
                // ring from 0.9 to 1 becomes the outline. A later blob paints over an earlier one
                // where they overlap.
                const double d = std::hypot(x - cx, y - cy) / r;
                if (d > 1.0) continue;
                Rgb& p = s.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(s.size) +
                                  static_cast<std::size_t>(x)];
                if (d > 0.9) {
                    p = pack(base[0] / 5, base[1] / 5, base[2] / 5);
                    continue;
                }
                // Light from the top left, in 24 steps.
                const double light =
                    1.0 - std::hypot(x - (cx - r / 3), y - (cy - r / 3)) / (1.4 * r);
                // 23.99 rather than 24 keeps full light in step 23. Light of 0.5 gives step 11 and
                // a factor of about 0.71; the factors run from 0.35 to 1.10.
                const int step = static_cast<int>(std::floor(std::max(0.0, light) * 23.99));
                const double f = 0.35 + 0.75 * step / 23.0;
                p = pack(static_cast<int>(base[0] * f), static_cast<int>(base[1] * f),
                         static_cast<int>(base[2] * f));
            }
        }
    }
    return s;
}

// make_rows fills this by position, so its initialisers depend on the order of the fields.
struct Row {
    std::string name;
    bool dither = true;
    std::vector<std::vector<std::string>> steps;  // run in turn; the time is their sum
    std::function<std::string(const Sprite&)> output;
    bool kpal = false;
    std::string note;
    double ms = 0, mb = 0;
    std::optional<double> mse;
    std::size_t colours = 0;  // distinct colours of all outputs together
    // Has a meaning only for rows whose kpal is true; print shows a dash for the others.
    bool one_palette = false;
};

// palette receives the raw palette bytes of a KPAL file and is left untouched for a PNG.
std::optional<Decoded> read_output(const Row& r, const std::string& path, std::string& why,
                                   Bytes* palette) {
    if (!r.kpal) return decode_png(path, why);
    const std::optional<Bytes> file = read_bytes(path);
    if (!file) {
        why = "no output file";
        return std::nullopt;
    }
    // The offset and the start of the palette can be read only when the whole header is there.
    if (palette && file->size() >= 16) {
        // The data offset, low byte first, is also where the palette ends: 64 colours give 16 + 3
        // × 64 = 208. Taking the smaller of it and the file size keeps the copy from running past
        // a short file.
        const std::size_t offset = (*file)[9] | ((*file)[10] << 8);
        palette->assign(file->begin() + 16,
                        file->begin() + static_cast<long>(std::min(offset, file->size())));
    }
    return decode_kpal(*file, why);
}

// Error over all pixels of all sprites; the colours of all outputs; whether
// every output has the same palette (KPAL outputs).
void measure(Row& r, const std::vector<Sprite>& sprites) {
    double sum = 0, count = 0;
    std::set<Rgb> colours;
    std::set<Bytes> palettes;
    for (const Sprite& s : sprites) {
        std::string why;
        Bytes palette;
        const auto out = read_output(r, r.output(s), why, &palette);
        // The size must match before pixels are compared by index. Leaving here keeps mse unset,
        // so the row gets a note and no error figure.
        if (!out || out->width != s.size || out->height != s.size) {
            r.note = out ? "output of another size" : "output unreadable: " + why;
            return;
        }
        palettes.insert(palette);
        for (std::size_t i = 0; i < s.pixels.size(); ++i) {
            colours.insert(out->pixels[i]);
            for (int ch = 0; ch < 24; ch += 8) {
                const double d = static_cast<double>((s.pixels[i] >> ch) & 255) -
                                 static_cast<double>((out->pixels[i] >> ch) & 255);
                sum += d * d;
            }
            // Each channel counts as one sample, and the samples of all sprites are pooled. A 512²
            // sprite thus weighs 64 times as much as a 64² one.
            count += 3;
        }
    }
    r.mse = sum / count;
    r.colours = colours.size();
    // PNG rows collect only empty palettes, which also make a set of one, so kpal has to be tested
    // as well.
    r.one_palette = r.kpal && palettes.size() == 1;
}

// Makes one round more than runs and drops the first. A failing step ends the row at once with a
// note, and its times stay 0.
void time_row(Row& r, int runs, const std::string& err_path) {
    std::vector<double> ms, mb;
    for (int run = 0; run <= runs; ++run) {
        double total = 0, peak = 0;
        for (const auto& step : r.steps) {
            const RunResult res = run_program(step, err_path);
            if (!res.ok) {
                r.note = "failed: " + res.error;
                return;
            }
            total += res.ms;
            // The steps run one after another, so their times add up but the memory is that of the
            // largest: 100 ms at 50 MB and 20 ms at 30 MB make 120 ms and 50 MB.
            peak = std::max(peak, res.mb);
        }
        if (run > 0) ms.push_back(total), mb.push_back(peak);  // the first warms the caches
    }
    r.ms = median(ms);
    r.mb = median(mb);
}

std::vector<Row> make_rows(const SpriteSetup& s, const std::vector<Sprite>& sprites) {
    std::vector<std::string> files;
    for (const Sprite& sp : sprites) files.push_back(sp.path);
    const std::string n = std::to_string(k_colours);
    std::vector<Row> rows;
    for (const bool dither : {true, false}) {
        const std::string tag = dither ? "-fs" : "-plain";
        Row conv{"converter --shared", dither, {}, {}, true, {}, 0, 0, {}, 0, false};
        conv.steps.push_back({s.converter, "--colours", n, "--shared"});
        if (!dither) conv.steps[0].push_back("--no-dither");
        // All files go into a single command, since the palette is to be shared among them.
        conv.steps[0].insert(conv.steps[0].end(), files.begin(), files.end());
        // The name is the same under both settings, so a row must be measured before the next
        // converter row overwrites its files.
        conv.output = [](const Sprite& sp) { return sp.path + ".kpal"; };
        rows.push_back(conv);

        Row quant{"pngquant per picture", dither, {}, {}, false, {}, 0, 0, {}, 0, false};
        quant.steps.push_back({s.pngquant, "--force", "--ext", tag + "-pq.png"});
        if (!dither) quant.steps[0].push_back("--nofs");
        quant.steps[0].push_back(n);
        quant.steps[0].insert(quant.steps[0].end(), files.begin(), files.end());
        // Mirrors how pngquant's --ext replaces the .png ending: sprite03.png becomes
        // sprite03-fs-pq.png when dithered.
        quant.output = [tag](const Sprite& sp) {
            return sp.path.substr(0, sp.path.size() - 4) + tag + "-pq.png";
        };
        rows.push_back(quant);

        Row magick{"ImageMagick shared", dither, {}, {}, false, {}, 0, 0, {}, 0, false};
        const std::string palette = s.dir + "/palette" + tag + ".png";
        // The first step joins all sprites side by side, reduces that strip and saves one pixel
        // for each remaining colour. It has to precede the remap steps, which read this palette
        // file.
        std::vector<std::string> make = {s.magick};
        make.insert(make.end(), files.begin(), files.end());
        make.insert(make.end(), {"+append", "-colors", n, "-unique-colors", palette});
        magick.steps.push_back(make);
        for (const Sprite& sp : sprites) {
            std::vector<std::string> remap = {s.magick, sp.path};
            // Has to stand before -remap, because ImageMagick applies its arguments in order.
            if (!dither) remap.push_back("+dither");
            remap.insert(remap.end(), {"-remap", palette, sp.path + tag + "-im.png"});
            magick.steps.push_back(remap);
        }
        // Here the tag follows the full file name, as in sprite03.png-fs-im.png, and must agree
        // with the remap command above.
        magick.output = [tag](const Sprite& sp) { return sp.path + tag + "-im.png"; };
        rows.push_back(magick);
    }
    return rows;
}

std::string fmt(double v, const char* f) {
    char b[32];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

int print(const std::vector<Row>& rows, int runs) {
    std::printf(
        "\nSprite set: %d sprites of 64² to 512² (flat shading ramps, about 1,800 colours "
        "together) to %d colours; each the median of %d runs over the whole set after a "
        "warm-up. conv = converter --colours %d --shared [--no-dither] FILES (one palette); "
        "pngquant = pngquant --force --ext E [--nofs] %d FILES (a palette per picture); IM = "
        "convert FILES +append -colors %d -unique-colors P.png, then convert F [+dither] -remap "
        "P.png OUT per picture\n",
        k_sprites, k_colours, runs, k_colours, k_colours, k_colours);
    std::printf(
        "\n| dither | program | ms | x pngquant ms | MB | colours (all) | MSE | x pngquant MSE | "
        "one palette | note |\n");
    std::printf("|---|---|--:|--:|--:|--:|--:|--:|---|---|\n");
    int missed = 0;
    // Misses are gathered while the table is printed and written after it, so they do not break up
    // its rows.
    std::vector<std::string> goals;
    for (const Row& r : rows) {
        const Row* quant = nullptr;
        // rfind from position 0 tests for a prefix, so the names given in make_rows must keep
        // beginning with the program's name.
        for (const Row& q : rows)
            if (q.name.rfind("pngquant", 0) == 0 && q.dither == r.dither) quant = &q;
        const bool have = r.mse.has_value();
        // Both rows need an error figure; otherwise the ratios show a dash and the goals against
        // pngquant are not checked.
        const bool compare = have && quant && quant->mse;
        std::printf("| %s | %s | %s | %s | %s | %zu | %s | %s | %s | %s |\n",
                    r.dither ? "Floyd-Steinberg" : "none", r.name.c_str(),
                    have ? fmt(r.ms, "%.0f").c_str() : "-",
                    compare ? fmt(r.ms / quant->ms, "%.2f").c_str() : "-",
                    have ? fmt(r.mb, "%.0f").c_str() : "-", r.colours,
                    have ? fmt(*r.mse, "%.2f").c_str() : "-",
                    compare ? fmt(*r.mse / *quant->mse, "%.2f").c_str() : "-",
                    r.kpal ? (r.one_palette ? "yes" : "NO") : "-", r.note.c_str());
        // Only the converter's rows are held to goals; the others serve as yardsticks.
        if (!r.kpal) continue;
        const std::string d = r.dither ? "dithered" : "not dithered";
        if (!have) goals.push_back(d + ": " + r.note);
        if (have && !r.one_palette) goals.push_back(d + ": the outputs do not share one palette");
        if (compare && *r.mse > k_error_goal * *quant->mse)
            goals.push_back(d + ": MSE " + fmt(*r.mse / *quant->mse, "%.2f") +
                            " x pngquant's > 1.10");
        if (compare && r.ms > k_time_goal * quant->ms)
            goals.push_back(d + ": time " + fmt(r.ms / quant->ms, "%.2f") + " x pngquant's > 2");
        for (const Row& m : rows) {
            // An equal error is a miss too, since the goal asks for less than ImageMagick's.
            if (m.name.rfind("ImageMagick", 0) == 0 && m.dither == r.dither && m.mse && have &&
                *r.mse >= *m.mse)
                goals.push_back(d + ": MSE not below ImageMagick's shared palette");
        }
    }
    std::printf(
        "\nGoals (sprite set): every conv output on one palette; conv MSE <= 1.10 x pngquant's "
        "and below ImageMagick's; conv time <= 2 x pngquant's.\n");
    for (const std::string& g : goals) std::printf("  conv, %s\n", g.c_str()), ++missed;
    if (missed == 0) std::printf("  all met\n");
    return missed;
}

}  // namespace

int sprite_table(const SpriteSetup& s) {
    ::mkdir(s.dir.c_str(), 0755);
    std::vector<Sprite> sprites;
    for (int i = 0; i < k_sprites; ++i) {
        Sprite sp = make_sprite(i, s.dir);
        // Refers into sp, so it may be used only until sp is moved into the list below.
        const auto& pixels = sp.pixels;
        const int size = sp.size;
        if (!write_png_rgb(sp.path, size, size, [&](int y, Rgb* out) {
                std::copy_n(pixels.begin() + static_cast<long>(y) * size, size, out);
            })) {
            // A sprite that cannot be written ends the table before anything is run, and the
            // caller sees the same value as for one missed goal.
            return 1;
        }
        sprites.push_back(std::move(sp));
    }
    std::set<Rgb> all;
    for (const Sprite& sp : sprites) all.insert(sp.pixels.begin(), sp.pixels.end());
    std::fprintf(stderr, "bench: sprite set, %zu colours together\n", all.size());
    const std::string err_path = s.dir + "/stderr.txt";
    std::vector<Row> rows = make_rows(s, sprites);
    // Each row is timed and measured before the next starts, while its own outputs are still on
    // disk.
    for (Row& r : rows) {
        std::fprintf(stderr, "bench: sprite set, %s, %s\n", r.name.c_str(),
                     r.dither ? "dithered" : "plain");
        time_row(r, s.runs, err_path);
        if (r.note.empty()) measure(r, sprites);
    }
    return print(rows, s.runs);
}

}  // namespace bench
