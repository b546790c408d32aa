// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/reduction.hpp"

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "bench/pictures.hpp"
#include "bench/process.hpp"
#include "bench/quality.hpp"

namespace bench {
namespace {

// Compares three colour reducers on one photo-like picture, dithered and not, and prints a table
// followed by the goals missed. make_rows pairs each command line with a closure that reads that
// program's output back. For one dithering setting at a time, first_run tries every program once
// and measures its error, then the rows that passed are timed and given their medians. Printing
// waits until both settings are done, because the ratios and goals compare rows with one another
// through find.
constexpr int k_colours = 256;
// With pngquant at 400 ms the converter may take 500 ms. The line print_goals writes for a miss
// spells out 1.25 as text, so a new value has to be changed there too.
constexpr double k_time_goal = 1.25;  // converter at most this many times pngquant's time

enum class Program { converter, pngquant, magick };

// make_rows fills this by position, so a field added or moved here must be matched in its three
// initialisers.
struct Row {
    Program program;
    bool dither = false;
    std::vector<std::string> command;
    // Reads back the file that command leaves behind, so it is meaningful only after a run of that
    // command; on failure it gives nothing and puts the reason in why.
    std::function<std::optional<Decoded>(std::string& why)> decode;
    std::string note;  // why the row has no figures, or what the check found
    // Set by first_run as its last step, after error, so a timed row has an error to read. ms and
    // mb hold figures only when this is true.
    bool timed = false;
    double ms = 0, mb = 0;
    std::optional<Error> error;
};

const char* name(Program p) {
    switch (p) {
        case Program::converter:
            return "converter";
        case Program::pngquant:
            return "pngquant";
        case Program::magick:
            return "ImageMagick";
    }
    return "";
}

// The two settings write to different files for pngquant and ImageMagick, kept apart by tag. The
// converter is given no output path: its result is looked for at the input path plus .kpal under
// both settings, which is why reduction_table must finish one setting before it starts the next.
std::vector<Row> make_rows(const ReductionSetup& s) {
    std::vector<Row> rows;
    const std::string colours = std::to_string(k_colours);
    const std::string kpal = s.input + ".kpal";
    for (const bool dither : {true, false}) {
        const std::string tag = dither ? "" : "-plain";
        Row conv{Program::converter,
                 dither,
                 {s.converter, "--colours", colours},
                 {},
                 {},
                 false,
                 0,
                 0,
                 {}};
        if (!dither) conv.command.push_back("--no-dither");
        conv.command.push_back(s.input);
        // The path is captured by value because the closure outlives this function's locals.
        conv.decode = [kpal](std::string& why) -> std::optional<Decoded> {
            const std::optional<Bytes> file = read_bytes(kpal);
            if (!file) {
                why = "no output file";
                return std::nullopt;
            }
            return decode_kpal(*file, why);
        };
        rows.push_back(conv);

        const std::string png = s.out_dir + "/photo-pngquant" + tag + ".png";
        Row quant{Program::pngquant,
                  dither,
                  {s.pngquant, "--force", "--output", png},
                  {},
                  {},
                  false,
                  0,
                  0,
                  {}};
        if (!dither) quant.command.push_back("--nofs");
        // pngquant takes the colour count as a plain argument before the file name, so both follow
        // the options.
        quant.command.push_back(colours);
        quant.command.push_back(s.input);
        quant.decode = [png](std::string& why) { return decode_png(png, why); };
        rows.push_back(quant);

        const std::string bmp = s.out_dir + "/photo-magick" + tag + ".bmp";
        Row magick{Program::magick, dither, {s.magick, s.input}, {}, {}, false, 0, 0, {}};
        // ImageMagick acts on its arguments in order, so the dither setting has to come before
        // -colors to affect it. Without it the program's default dithering applies.
        if (!dither) magick.command.insert(magick.command.end(), {"-dither", "None"});
        // The BMP3: prefix picks the output format itself, and the run-length compression needs
        // palette pixels, hence -type Palette.
        magick.command.insert(magick.command.end(), {"-colors", colours, "-type", "Palette",
                                                     "-compress", "RLE", "BMP3:" + bmp});
        // One scratch file serves both settings, as each decode finishes before another begins.
        const std::string magick_path = s.magick, scratch = s.out_dir + "/photo-magick.ppm";
        magick.decode = [magick_path, bmp, scratch](std::string& why) {
            return decode_with_magick(magick_path, bmp, scratch, why);
        };
        rows.push_back(magick);
    }
    return rows;
}

// The first run of a row: whether the program does the job at all, and how
// far its result is from the original. Leaves a note when the row cannot be timed.
void first_run(Row& r, const PhotoPicture& photo, int size, const std::string& err_path) {
    const RunResult first = run_program(r.command, err_path);
    // Tested before the general failure check, so that a converter without the option is noted as
    // skipped and not as failed.
    if (r.program == Program::converter && first.exit_code == 2) {
        r.note = "skipped: the converter has no --colours option (exit 2)";
        return;
    }
    if (!first.ok) {
        r.note = "failed: " + first.error;
        return;
    }
    std::string why;
    const std::optional<Decoded> out = r.decode(why);
    if (!out) {
        r.note = "output unreadable: " + why;
        return;
    }
    // Must come before measure_error, which compares the two pictures pixel by pixel.
    if (out->width != size || out->height != size) {
        r.note = "output is " + std::to_string(out->width) + " x " + std::to_string(out->height);
        return;
    }
    r.error = measure_error(photo, *out);
    // The count stops at 257, so this tells that there are too many colours but not how many. The
    // row is still timed and keeps its figures; print_goals reports the excess.
    if (r.error->colours > k_colours) r.note = "more than 256 colours";
    r.timed = true;
}

// f must be a format for exactly one double. The result is cut at 31 characters.
std::string fmt(double v, const char* f) {
    char b[32];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

// make_rows creates each pair of program and setting once, so the first match is the only one. The
// pointer stays good only while the vector is not resized.
const Row* find(const std::vector<Row>& rows, Program p, bool dither) {
    for (const Row& r : rows) {
        if (r.program == p && r.dither == dither) return &r;
    }
    return nullptr;
}

void print(const std::vector<Row>& rows, const ReductionSetup& s) {
    std::printf(
        "\nColour reduction: a %d × %d photo-like PNG (smooth gradients, texture and grain) to %d "
        "colours; "
        "medians of %d runs after a warm-up.\n",
        s.size, s.size, k_colours, s.runs);
    std::printf(
        "conv = converter --colours 256 [--no-dither] IN; pngquant = pngquant --force --output OUT "
        "[--nofs] "
        "256 IN; IM = convert IN [-dither None] -colors 256 -type Palette -compress RLE "
        "BMP3:OUT\n");
    std::printf(
        "\n| dither | program | ms | x pngquant ms | MB | colours | MSE | PSNR dB | note |\n");
    std::printf("|---|---|--:|--:|--:|--:|--:|--:|---|\n");
    for (const Row& r : rows) {
        const Row* quant = find(rows, Program::pngquant, r.dither);
        const bool have = r.timed;
        const std::string ratio =
            have && quant && quant->timed ? fmt(r.ms / quant->ms, "%.2f") : std::string("-");
        // The strings made inside the argument list live until printf returns, so their c_str()
        // pointers hold for the whole call.
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
                    r.dither ? "Floyd-Steinberg" : "none", name(r.program),
                    have ? fmt(r.ms, "%.0f").c_str() : "-", ratio.c_str(),
                    have ? fmt(r.mb, "%.0f").c_str() : "-",
                    r.error ? std::to_string(r.error->colours).c_str() : "-",
                    r.error ? fmt(r.error->mse, "%.2f").c_str() : "-",
                    r.error ? fmt(r.error->psnr, "%.2f").c_str() : "-", r.note.c_str());
    }
}

// Returns the number of lines printed for misses, so one row can count several times.
int print_goals(const std::vector<Row>& rows) {
    std::printf(
        "\nGoals (colour reduction): conv ms <= %.2f x pngquant ms and <= ImageMagick ms; conv MSE "
        "<= pngquant MSE; at most 256 colours; at each dithering.\n",
        k_time_goal);
    int missed = 0;
    auto miss = [&missed](const Row& r, const std::string& what) {
        std::printf("  %s, %s: %s\n", name(r.program), r.dither ? "dithered" : "not dithered",
                    what.c_str());
        ++missed;
    };
    for (const Row& r : rows) {
        // Checked ahead of the converter filter, so a rival with too many colours counts as a miss
        // as well.
        if (r.error && r.error->colours > k_colours) miss(r, "more than 256 colours");
        if (r.program != Program::converter) continue;
        // A converter row without figures is one miss, with its note as the reason; there is
        // nothing to compare it by.
        if (!r.timed) {
            miss(r, r.note);
            continue;
        }
        const Row* magick = find(rows, Program::magick, r.dither);
        if (magick && magick->timed && r.ms > magick->ms)
            miss(r, "ms " + fmt(r.ms, "%.0f") + " > ImageMagick's " + fmt(magick->ms, "%.0f"));
        const Row* quant = find(rows, Program::pngquant, r.dither);
        if (!quant || !quant->timed) continue;
        // At 400 ms for pngquant, 480 ms passes and 520 ms is reported as 1.30.
        if (r.ms > k_time_goal * quant->ms)
            miss(r, "conv/pngquant ms " + fmt(r.ms / quant->ms, "%.2f") + " > 1.25");
        // Both errors can be read without a test, because both rows are known to be timed here.
        if (r.error->mse > quant->error->mse) {
            miss(r, "MSE " + fmt(r.error->mse, "%.2f") + " > pngquant's " +
                        fmt(quant->error->mse, "%.2f"));
        }
    }
    if (missed == 0) std::printf("  all met\n");
    return missed;
}

}  // namespace

int reduction_table(const ReductionSetup& s) {
    const PhotoPicture photo(s.size, s.size);
    const std::string err_path = s.out_dir + "/stderr.txt";
    std::vector<Row> rows = make_rows(s);
    // One setting at a time: the converter writes the same output file for both.
    for (const bool dither : {true, false}) {
        // Holds pointers into rows, which must not grow or shrink while they are in use.
        std::vector<Row*> timed;
        for (Row& r : rows) {
            if (r.dither != dither) continue;
            std::fprintf(stderr, "bench: colour reduction, %s, %s\n", name(r.program),
                         dither ? "dithered" : "plain");
            first_run(r, photo, s.size, err_path);
            if (r.timed) timed.push_back(&r);
        }
        std::vector<std::vector<double>> ms(timed.size()), mb(timed.size());
        // Every round runs each program once instead of finishing one program first, so slow
        // changes in the machine's load fall on all of them.
        for (int run = 0; run < s.runs; ++run) {
            for (std::size_t i = 0; i < timed.size(); ++i) {
                const RunResult res = run_program(timed[i]->command, err_path);
                if (!res.ok) {
                    timed[i]->note = "failed in a timed run: " + res.error;
                }
                ms[i].push_back(res.ms);
                mb[i].push_back(res.mb);
            }
        }
        for (std::size_t i = 0; i < timed.size(); ++i) {
            timed[i]->ms = median(ms[i]);
            timed[i]->mb = median(mb[i]);
        }
    }
    print(rows, s);
    return print_goals(rows);
}

}  // namespace bench
