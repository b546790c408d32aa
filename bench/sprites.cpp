// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/sprites.hpp"

#include <sys/stat.h>

#include <algorithm>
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

// make_sprite divides by k_sprites - 1, so this must be at least 2.
constexpr int k_sprites = 20;
constexpr int k_colours = 64;
// The messages in shared_goals and print spell out 1.10 and 2 as plain text, so a change to either
// limit has to be made there too.
constexpr double k_error_goal = 1.10;  // conv MSE at most this many times pngquant's
constexpr double k_time_goal = 2.0;    // conv at most this many times pngquant's time

// The path names the PNG the programs read, while the pixels stay in memory as the original that
// measure compares every output with.
struct Sprite {
    std::string path;
    int size = 0;
    std::vector<Rgb> pixels;  // top row first
};

// Red goes in the lowest byte, and each channel is clamped to 0..255 first, so callers may pass
// values out of range: pack(300, -5, 16) gives 0x1000FF.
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
    // Sizes rise evenly from 64 to 512 with integer division: sprite 0 is 64, sprite 1 is 64 + 448
    // / 19 = 87, sprite 19 is 512.
    s.size = 64 + (512 - 64) * i / (k_sprites - 1);
    char name[32];
    std::snprintf(name, sizeof name, "/sprite%02d.png", i);
    s.path = dir + name;
    // No blob reaches the top left corner, so pixels[0] keeps this backdrop colour, and
    // write_sheet relies on that to fill the rest of a band.
    s.pixels.assign(static_cast<std::size_t>(s.size) * static_cast<std::size_t>(s.size),
                    pack(30 + i * 4, 40, 60 + i * 3));
    const double n = s.size;
    const double tone = 0.8 + 0.02 * i;  // this sprite's lightness
    for (int b = 0; b < 5; ++b) {
        // Positions and radii are fractions of the size, so the drawing scales with it. Centres
        // lie within 0.2..0.8 across and 0.3..0.7 down, and the radius is at most 0.18, so every
        // blob fits inside the picture. As 3 and 5 share no factor, the five blobs of a sprite get
        // five different heights.
        const double cx = n * (0.2 + 0.15 * b), cy = n * (0.3 + 0.1 * ((b * 3 + i) % 5));
        const double r = n * (0.12 + 0.02 * ((b + i) % 4));
        // Eight steps of 0.785 make about one full turn. For b = 0..4 the term b * 3 is 0, 3, 6,
        // 1, 4 modulo 8, so the blobs of one sprite never share a hue.
        const double hue = ((i + b * 3) % 8) * 0.785;  // radians: one of eight hues
        // The three channels follow one cosine a third of a turn apart. With the highest tone,
        // 1.18, a channel can reach 1.18 * 238 = 280; it is left unclamped here because pack does
        // that after shading.
        const int base[3] = {static_cast<int>(tone * (128 + 110 * std::cos(hue))),
                             static_cast<int>(tone * (128 + 110 * std::cos(hue + 2.094))),
                             static_cast<int>(tone * (128 + 110 * std::cos(hue + 4.189)))};
        for (int y = 0; y < s.size; ++y) {
            for (int x = 0; x < s.size; ++x) {
                // Distance from the centre in units of the radius: above 1 is outside the blob,
                // and above 0.9 is its outline. Blobs are drawn in order, so a later one covers an
                // earlier one where they overlap.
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
                // The factor is 23.99 and not 24 so that full light still falls in step 23,
                // keeping the steps to 0..23. Light 0.5 gives floor(11.995) = 11, and so a factor
                // f of 0.35 + 0.75 * 11 / 23, about 0.71.
                const int step = static_cast<int>(std::floor(std::max(0.0, light) * 23.99));
                const double f = 0.35 + 0.75 * step / 23.0;
                p = pack(static_cast<int>(base[0] * f), static_cast<int>(base[1] * f),
                         static_cast<int>(base[2] * f));
            }
        }
    }
    return s;
}

// One line of the printed table. make_rows and add_sheet_rows fill in the commands and where the
// outputs go, then time_row and measure add the results. A row that fails keeps its place, with
// the reason in its note.
struct Row {
    std::string name;
    bool dither = true;
    std::vector<std::vector<std::string>> steps;  // run in turn; the time is their sum
    // Gives the file the program writes for a sprite. Sheet rows leave it empty and use
    // sheet_output, so check the sheet flag before calling it.
    std::function<std::string(const Sprite&)> output;
    bool kpal = false;
    bool sheet = false;  // one output for the sheet of all sprites (sheet_output)
    std::string sheet_output;
    // Empty as long as nothing has failed; sprite_table measures a row only then.
    std::string note;
    double ms = 0, mb = 0;
    // Unset until measure succeeds. The table and the goals take it as the sign that a row has
    // results, so a failed row is neither compared nor compared against.
    std::optional<double> mse;
    std::size_t colours = 0;  // distinct colours of all outputs together
    bool one_palette = false;
};

std::optional<Decoded> read_output(const Row& r, const std::string& path, std::string& why,
                                   Bytes* palette) {
    // PNG outputs return before the palette is touched, so it stays empty for them.
    if (!r.kpal) return decode_png(path, why);
    const std::optional<Bytes> file = read_bytes(path);
    if (!file) {
        why = "no output file";
        return std::nullopt;
    }
    // The palette runs from byte 16 up to the offset held in bytes 9 and 10, low byte first: 0x10,
    // 0x03 means 0x0310, or 784. The raw bytes are kept only to tell whether outputs share a
    // palette.
    if (palette && file->size() >= 16) {
        const std::size_t offset = (*file)[9] | ((*file)[10] << 8);
        palette->assign(file->begin() + 16,
                        file->begin() + static_cast<long>(std::min(offset, file->size())));
    }
    return decode_kpal(*file, why);
}

struct Sheet {
    std::string path;
    int width = 0;
    std::vector<int> tops;  // each sprite's first row on the sheet
};

// The sprites one under the other at the left edge of one picture; the rest
// of each sprite's band is its backdrop, so the sheet has no colour of its own.
std::optional<Sheet> write_sheet(const std::vector<Sprite>& sprites, const std::string& dir) {
    Sheet sheet;
    sheet.path = dir + "/sheet.png";
    int height = 0;
    for (const Sprite& sp : sprites) {
        // The top is noted before the height grows, so sizes 64 and 87 give tops 0 and 64, with
        // the third sprite at 151.
        sheet.tops.push_back(height);
        height += sp.size;
        sheet.width = std::max(sheet.width, sp.size);
    }
    // Index of the sprite that owns the current row. It only moves forward, so the callback
    // depends on being asked for rows from top to bottom.
    std::size_t at = 0;
    const bool ok = write_png_rgb(sheet.path, sheet.width, height, [&](int y, Rgb* out) {
        while (at + 1 < sprites.size() && y >= sheet.tops[at + 1]) ++at;
        const Sprite& sp = sprites[at];
        const std::size_t row = static_cast<std::size_t>(y - sheet.tops[at]);
        // The whole row is filled with the backdrop first, then the sprite's own row is laid over
        // its left part.
        std::fill_n(out, sheet.width, sp.pixels[0]);
        std::copy_n(sp.pixels.begin() + static_cast<long>(row * sp.size), sp.size, out);
    });
    if (!ok) return std::nullopt;
    return sheet;
}

// The output pixels of each sprite: a picture and the row of it where the sprite starts.
struct Placed {
    // Points into the store that measure owns, so it must not outlive that vector.
    const Decoded* picture = nullptr;
    int top = 0;
};

// Reads the outputs of a row; the note says why when one cannot be read.
std::vector<Placed> read_outputs(Row& r, const std::vector<Sprite>& sprites, const Sheet& sheet,
                                 std::vector<Decoded>& store, std::set<Bytes>& palettes) {
    // The Placed entries keep pointers to elements of the store. Reserving room for one picture a
    // sprite, the most that is ever added, keeps push_back from moving them.
    store.reserve(sprites.size());
    std::vector<Placed> placed;
    for (std::size_t i = 0; i < sprites.size(); ++i) {
        const Sprite& s = sprites[i];
        // A sheet row has a single file, decoded for sprite 0. The other sprites point to that
        // same picture, each with its own top.
        if (r.sheet && i > 0) {
            placed.push_back({&store.back(), sheet.tops[i]});
            continue;
        }
        std::string why;
        Bytes palette;
        auto out = read_output(r, r.sheet ? r.sheet_output : r.output(s), why, &palette);
        const int width = r.sheet ? sheet.width : s.size;
        const int height = r.sheet ? sheet.tops.back() + sprites.back().size : s.size;
        // One bad output drops the whole row: the empty result makes measure stop before it sets
        // an MSE, so no figure ever covers only part of the set.
        if (!out || out->width != width || out->height != height) {
            r.note = out ? "output of another size" : "output unreadable: " + why;
            return {};
        }
        // The set holds one entry when all palettes are byte for byte the same. The same colours
        // in another order count as a different palette.
        palettes.insert(palette);
        store.push_back(std::move(*out));
        placed.push_back({&store.back(), r.sheet ? sheet.tops[i] : 0});
    }
    return placed;
}

// Error over all pixels of all sprites; the colours of all outputs; whether
// every output has the same palette (KPAL outputs).
void measure(Row& r, const std::vector<Sprite>& sprites, const Sheet& sheet) {
    std::vector<Decoded> store;
    std::set<Bytes> palettes;
    const std::vector<Placed> placed = read_outputs(r, sprites, sheet, store, palettes);
    if (placed.empty()) return;
    double sum = 0, count = 0;
    std::set<Rgb> colours;
    for (std::size_t k = 0; k < sprites.size(); ++k) {
        const Sprite& s = sprites[k];
        const Decoded& out = *placed[k].picture;
        for (std::size_t i = 0; i < s.pixels.size(); ++i) {
            // Turns an index in the sprite into a place in the output, whose width may differ. In
            // the 87 pixel wide sprite 1, pixel 100 is row 1, column 13; on the sheet, with top
            // 64, it is row 65, column 13.
            const std::size_t y = i / static_cast<std::size_t>(s.size) + placed[k].top;
            const Rgb got = out.pixels[y * static_cast<std::size_t>(out.width) +
                                       i % static_cast<std::size_t>(s.size)];
            colours.insert(got);
            for (int ch = 0; ch < 24; ch += 8) {
                const double d = static_cast<double>((s.pixels[i] >> ch) & 255) -
                                 static_cast<double>((got >> ch) & 255);
                sum += d * d;
            }
            // Counted per channel, so the MSE is a mean over channel values. All sprites share one
            // sum, so a 512² sprite weighs 64 times as much as a 64² one.
            count += 3;
        }
    }
    r.mse = sum / count;
    r.colours = colours.size();
    r.one_palette = r.kpal && palettes.size() == 1;
}

// Runs all steps of a row in turn, runs + 1 times over, and keeps the medians. The first failing
// step ends the row with a note and leaves its time and memory at 0.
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
            // The steps run one after another, so their times add up, but the memory figure is
            // that of the largest step.
            peak = std::max(peak, res.mb);
        }
        if (run > 0) ms.push_back(total), mb.push_back(peak);  // the first warms the caches
    }
    r.ms = median(ms);
    r.mb = median(mb);
}

// pngquant and the converter on the sheet of all sprites, one picture with one palette.
void add_sheet_rows(std::vector<Row>& rows, const SpriteSetup& s, const Sheet& sheet, bool dither) {
    const std::string n = std::to_string(k_colours);
    Row quant;
    quant.name = "pngquant on one sheet";
    quant.dither = dither;
    quant.sheet = true;
    quant.sheet_output = s.dir + (dither ? "/sheet-fs-pq.png" : "/sheet-plain-pq.png");
    quant.steps.push_back({s.pngquant, "--force", "--output", quant.sheet_output});
    if (!dither) quant.steps[0].push_back("--nofs");
    // The colour count and the input file come last, after the options.
    quant.steps[0].insert(quant.steps[0].end(), {n, sheet.path});
    rows.push_back(quant);

    Row conv;
    conv.name = "converter on one sheet";
    conv.dither = dither;
    conv.sheet = true;
    conv.kpal = true;
    // The converter is given no output name; its file is looked for at the input path plus .kpal.
    // The dithered and the plain row therefore use the same file, and each must be measured before
    // the next is run.
    conv.sheet_output = sheet.path + ".kpal";
    conv.steps.push_back({s.converter, "--colours", n});
    if (!dither) conv.steps[0].push_back("--no-dither");
    conv.steps[0].push_back(sheet.path);
    rows.push_back(conv);
}

std::vector<Row> make_rows(const SpriteSetup& s, const std::vector<Sprite>& sprites,
                           const Sheet& sheet) {
    std::vector<std::string> files;
    for (const Sprite& sp : sprites) files.push_back(sp.path);
    const std::string n = std::to_string(k_colours);
    std::vector<Row> rows;
    for (const bool dither : {true, false}) {
        const std::string tag = dither ? "-fs" : "-plain";
        Row conv;
        conv.name = "converter --shared";
        conv.dither = dither;
        conv.kpal = true;
        // All sprites go into one command, as the palette is to be shared among them. The outputs
        // have the same names with and without dithering.
        conv.steps.push_back({s.converter, "--colours", n, "--shared"});
        if (!dither) conv.steps[0].push_back("--no-dither");
        conv.steps[0].insert(conv.steps[0].end(), files.begin(), files.end());
        conv.output = [](const Sprite& sp) { return sp.path + ".kpal"; };
        rows.push_back(conv);

        Row quant;
        // print_rows and shared_goals look rows up by the start of this name, so renaming a row
        // means changing those lookups too.
        quant.name = "pngquant per picture";
        quant.dither = dither;
        quant.steps.push_back({s.pngquant, "--force", "--ext", tag + "-pq.png"});
        if (!dither) quant.steps[0].push_back("--nofs");
        quant.steps[0].push_back(n);
        quant.steps[0].insert(quant.steps[0].end(), files.begin(), files.end());
        quant.output = [tag](const Sprite& sp) {
            // Cuts off ".png" before adding the ending given to --ext: sprite07.png becomes
            // sprite07-fs-pq.png.
            return sp.path.substr(0, sp.path.size() - 4) + tag + "-pq.png";
        };
        rows.push_back(quant);

        Row magick;
        magick.name = "ImageMagick shared";
        magick.dither = dither;
        const std::string palette = s.dir + "/palette" + tag + ".png";
        std::vector<std::string> make = {s.magick};
        make.insert(make.end(), files.begin(), files.end());
        make.insert(make.end(), {"+append", "-colors", n, "-unique-colors", palette});
        // This step has to come first, since every remap step below reads the palette picture it
        // writes. The row's time is the sum of this step and one remap a sprite.
        magick.steps.push_back(make);
        for (const Sprite& sp : sprites) {
            std::vector<std::string> remap = {s.magick, sp.path};
            // ImageMagick dithers by default when remapping, so only the plain row needs a switch,
            // and it has to stand before -remap to take effect.
            if (!dither) remap.push_back("+dither");
            remap.insert(remap.end(), {"-remap", palette, sp.path + tag + "-im.png"});
            magick.steps.push_back(remap);
        }
        magick.output = [tag](const Sprite& sp) { return sp.path + tag + "-im.png"; };
        rows.push_back(magick);
        add_sheet_rows(rows, s, sheet, dither);
    }
    return rows;
}

// The format must take exactly one double. Text beyond 31 characters is cut off.
std::string fmt(double v, const char* f) {
    char b[32];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

// Returns the first match, or null when there is none. The pointer goes into the given vector and
// holds only while that is not changed.
const Row* find(const std::vector<Row>& rows, const std::string& prefix, bool dither) {
    for (const Row& r : rows)
        if (r.name.rfind(prefix, 0) == 0 && r.dither == dither) return &r;
    return nullptr;
}

void print_rows(const std::vector<Row>& rows) {
    std::printf(
        "\n| dither | program | ms | x pngquant ms | MB | colours (all) | MSE | x pngquant MSE | "
        "x pngquant sheet MSE | one palette | note |\n");
    std::printf("|---|---|--:|--:|--:|--:|--:|--:|--:|---|---|\n");
    for (const Row& r : rows) {
        const Row* quant = find(rows, "pngquant per", r.dither);
        const Row* sheet = find(rows, "pngquant on", r.dither);
        const bool have = r.mse.has_value();
        // A ratio needs an MSE on both sides; otherwise the cell shows a dash. The pngquant row is
        // compared with itself and shows 1.00.
        const bool compare = have && quant && quant->mse;
        const bool compare_sheet = have && sheet && sheet->mse;
        const char* palette = r.sheet ? "sheet" : r.kpal ? (r.one_palette ? "yes" : "NO") : "-";
        // The strings made by fmt are temporaries that live until the end of this full statement,
        // so their c_str() pointers are valid throughout the call.
        std::printf("| %s | %s | %s | %s | %s | %zu | %s | %s | %s | %s | %s |\n",
                    r.dither ? "Floyd-Steinberg" : "none", r.name.c_str(),
                    have ? fmt(r.ms, "%.0f").c_str() : "-",
                    compare ? fmt(r.ms / quant->ms, "%.2f").c_str() : "-",
                    have ? fmt(r.mb, "%.0f").c_str() : "-", r.colours,
                    have ? fmt(*r.mse, "%.2f").c_str() : "-",
                    compare ? fmt(*r.mse / *quant->mse, "%.2f").c_str() : "-",
                    compare_sheet ? fmt(*r.mse / *sheet->mse, "%.2f").c_str() : "-", palette,
                    r.note.c_str());
    }
}

// The goals of the converter's --shared row at one dithering.
void shared_goals(const std::vector<Row>& rows, const Row& r, std::vector<std::string>& goals) {
    const std::string d = r.dither ? "dithered" : "not dithered";
    // A row without results counts as one missed goal, with its note as the reason, and the other
    // goals are not looked at.
    if (!r.mse) {
        goals.push_back(d + ": " + r.note);
        return;
    }
    if (!r.one_palette) goals.push_back(d + ": the outputs do not share one palette");
    const Row* quant = find(rows, "pngquant per", r.dither);
    // Goals against a program that failed are passed over, not counted as missed. With a pngquant
    // MSE of 10.0, anything up to 11.0 meets this one.
    if (quant && quant->mse && *r.mse > k_error_goal * *quant->mse)
        goals.push_back(d + ": MSE " + fmt(*r.mse / *quant->mse, "%.2f") + " x pngquant's > 1.10");
    if (quant && quant->mse && r.ms > k_time_goal * quant->ms)
        goals.push_back(d + ": time " + fmt(r.ms / quant->ms, "%.2f") + " x pngquant's > 2");
    const Row* magick = find(rows, "ImageMagick", r.dither);
    // Equal errors miss this goal, as the MSE must be below ImageMagick's, while against
    // pngquant's sheet a tie is enough.
    if (magick && magick->mse && *r.mse >= *magick->mse)
        goals.push_back(d + ": MSE not below ImageMagick's shared palette");
    const Row* sheet = find(rows, "pngquant on", r.dither);
    if (sheet && sheet->mse && *r.mse > *sheet->mse)
        goals.push_back(d + ": MSE " + fmt(*r.mse, "%.2f") + " > pngquant's on one sheet " +
                        fmt(*sheet->mse, "%.2f"));
}

int print(const std::vector<Row>& rows, int runs) {
    std::printf(
        "\nSprite set: %d sprites of 64² to 512² (flat shading ramps, about 1,800 colours "
        "together) to %d colours; each the median of %d runs over the whole set after a "
        "warm-up; error over the sprites' pixels. conv = converter --colours %d --shared "
        "[--no-dither] FILES (one palette); pngquant = pngquant --force --ext E [--nofs] %d FILES "
        "(a palette per picture); IM = convert FILES +append -colors %d -unique-colors P.png, "
        "then convert F [+dither] -remap P.png OUT per picture; on one sheet = the sprites one "
        "under the other in one PNG (the rest of each band its backdrop): pngquant --force "
        "--output OUT [--nofs] %d SHEET, converter --colours %d [--no-dither] SHEET\n",
        k_sprites, k_colours, runs, k_colours, k_colours, k_colours, k_colours, k_colours);
    print_rows(rows);
    std::vector<std::string> goals;
    // Picks just the two --shared rows, dithered and plain; the other rows are there for
    // comparison.
    for (const Row& r : rows)
        if (r.kpal && !r.sheet) shared_goals(rows, r, goals);
    std::printf(
        "\nGoals (sprite set): every conv --shared output on one palette; conv --shared MSE <= "
        "pngquant's on one sheet, <= 1.10 x pngquant's per picture and below ImageMagick's; conv "
        "time <= 2 x pngquant's per picture.\n");
    for (const std::string& g : goals) std::printf("  conv --shared, %s\n", g.c_str());
    if (goals.empty()) std::printf("  all met\n");
    return static_cast<int>(goals.size());
}

}  // namespace

// Returns the number of goals missed, but also 1 when a sprite or the sheet cannot be written, in
// which case no table is printed.
int sprite_table(const SpriteSetup& s) {
    ::mkdir(s.dir.c_str(), 0755);
    std::vector<Sprite> sprites;
    for (int i = 0; i < k_sprites; ++i) {
        Sprite sp = make_sprite(i, s.dir);
        const auto& pixels = sp.pixels;
        const int size = sp.size;
        if (!write_png_rgb(sp.path, size, size, [&](int y, Rgb* out) {
                std::copy_n(pixels.begin() + static_cast<long>(y) * size, size, out);
            })) {
            return 1;
        }
        // Moved only after the PNG is written, because the row callback above still reads the
        // pixels through a reference to this sprite.
        sprites.push_back(std::move(sp));
    }
    std::set<Rgb> all;
    for (const Sprite& sp : sprites) all.insert(sp.pixels.begin(), sp.pixels.end());
    std::fprintf(stderr, "bench: sprite set, %zu colours together\n", all.size());
    const std::optional<Sheet> sheet = write_sheet(sprites, s.dir);
    if (!sheet) return 1;
    const std::string err_path = s.dir + "/stderr.txt";
    std::vector<Row> rows = make_rows(s, sprites, *sheet);
    for (Row& r : rows) {
        std::fprintf(stderr, "bench: sprite set, %s, %s\n", r.name.c_str(),
                     r.dither ? "dithered" : "plain");
        // Each row is timed and measured before the next one starts, since later rows can
        // overwrite its output files.
        time_row(r, s.runs, err_path);
        // A failed row is not measured, so files left over from an earlier run cannot pass for its
        // output.
        if (r.note.empty()) measure(r, sprites, *sheet);
    }
    return print(rows, s.runs);
}

}  // namespace bench
