// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/reduction.hpp"

#include <algorithm>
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

// Goes into the converter's, pngquant's and ImageMagick's commands and is the limit the results
// are checked against. The Pillow script and the notes spell 256 out.
constexpr int k_colours = 256;
// peer_goals repeats 1.25 in its message, and print_goals does the same with the speed-up goal of
// 3 on 8 cores, so a change here needs those texts changed too.
constexpr double k_time_goal = 1.25;    // converter at most this many times pngquant's time
constexpr double k_error_slack = 1.01;  // dithered: "at pngquant's error", within 1 %
constexpr double k_speedup_goal = 3.0;  // converter, 1 → 8 cores, dithered
// plan adds this count to the converter's runs when the machine has that many processors.
constexpr int k_speedup_cores = 8;
// The peers' runs on fewer cores than all: one each, so that the whole
// table stays within a few minutes (they take seconds a run).
constexpr int k_peer_runs_fewer_cores = 1;

// A new program needs a name in name(), a branch in peer_row and a place in make_rows' list.
// Without a branch of its own it would be run as Pillow's median cut.
enum class Program { converter, pngquant, magick_bmp, magick_png, pillow_median, pillow_octree };

// Pillow, as a script would use it: quantize(256) gives the palette and the
// mapping; it dithers only when it maps to a palette given, so the dithered
// variants map the picture to the palette quantize(256) chose.
constexpr const char* k_pillow_head =
    "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n";

// One row's runs at one core count. ms, cpu_s and mb grow together, one entry for each run that
// succeeded. A note does not erase them, but it makes wall_s pass over this count, so the ratios
// and goals leave it out.
struct Timing {
    int cores = 0;
    int runs = 0;                 // asked for
    std::vector<int> processors;  // those it was bound to
    std::vector<double> ms, cpu_s, mb;
    std::string note;  // a failed run, or output bytes that differ from the first run's
};

// One program at one dithering. make_rows fills in the command and how to read its output,
// first_run the error and whether the row is usable, plan and timed_run the timings; the print
// functions then just read it.
struct Row {
    Program program = Program::converter;
    bool dither = false;
    std::vector<std::string> command;
    std::string output;  // the file the program writes
    // Holds its own copies of the paths, so it does not depend on the setup it was built from.
    std::function<std::optional<Decoded>(std::string& why)> decode;
    std::string note;     // why the row has no figures, or what the check found
    bool usable = false;  // the first run worked and its output was read
    // Set for each usable row, and left empty when the first run gave no picture that could be
    // compared.
    std::optional<Error> error;
    Bytes first_output;  // the converter's: each timed run must write the same bytes
    std::vector<Timing> timings;
};

// These names go into the progress lines, the table and the goal lines. There is no default case,
// so a compiler can warn about a program left without a name.
const char* name(Program p) {
    switch (p) {
        case Program::converter:
            return "converter";
        case Program::pngquant:
            return "pngquant";
        case Program::magick_bmp:
            return "ImageMagick BMP3";
        case Program::magick_png:
            return "ImageMagick PNG8";
        case Program::pillow_median:
            return "Pillow median cut";
        case Program::pillow_octree:
            return "Pillow fast octree";
    }
    return "";
}

// The script takes the input and output paths as arguments. Plain fast octree ends in
// im.quantize(256, method=Image.Quantize.FASTOCTREE, dither=Image.Dither.NONE).save(sys.argv[2]).
// Median cut names no method, as it is Pillow's default for RGB pictures. In the dithered form the
// inner call chooses the palette and the outer one maps to it.
std::string pillow_script(Program p, bool dither) {
    const std::string method =
        p == Program::pillow_octree ? ", method=Image.Quantize.FASTOCTREE" : "";
    const std::string body = dither ? "im.quantize(palette=im.quantize(256" + method + "))"
                                    : "im.quantize(256" + method + ", dither=Image.Dither.NONE)";
    return std::string(k_pillow_head) + body + ".save(sys.argv[2])\n";
}

Row converter_row(const ReductionSetup& s, bool dither) {
    Row r;
    r.program = Program::converter;
    r.dither = dither;
    r.command = {s.converter, "--colours", std::to_string(k_colours)};
    if (!dither) r.command.push_back("--no-dither");
    r.command.push_back(s.input);
    // The command does not name the output: the converter is expected to add the ending itself, so
    // photo.png becomes photo.png.kpal.
    r.output = s.input + ".kpal";
    const std::string kpal = r.output;
    // Captures the path by value, because the function is called long after this one has returned.
    r.decode = [kpal](std::string& why) -> std::optional<Decoded> {
        const std::optional<Bytes> file = read_bytes(kpal);
        if (!file) {
            why = "no output file";
            return std::nullopt;
        }
        return decode_kpal(*file, why);
    };
    return r;
}

// Builds the command of one competitor. The tag in the output's name keeps the dithered and the
// plain result of a program from overwriting each other.
Row peer_row(const ReductionSetup& s, Program p, bool dither) {
    const std::string tag = dither ? "-fs" : "-plain";
    const std::string colours = std::to_string(k_colours);
    Row r;
    r.program = p;
    r.dither = dither;
    // The outer lambda refers to s but is used only within this call; the one it returns copies
    // its strings. The rows read this way share one scratch file, which works because outputs are
    // decoded one after another.
    auto by_magick = [&s](const std::string& file) {
        const std::string magick = s.magick, scratch = s.out_dir + "/photo-read.ppm";
        return [magick, file, scratch](std::string& why) {
            return decode_with_magick(magick, file, scratch, why);
        };
    };
    auto by_libpng = [](const std::string& file) {
        return [file](std::string& why) { return decode_png(file, why); };
    };
    if (p == Program::pngquant) {
        r.output = s.out_dir + "/photo-pngquant" + tag + ".png";
        // The command is run again and again with the same output name, and --force lets pngquant
        // replace the file.
        r.command = {s.pngquant, "--force", "--output", r.output};
        if (!dither) r.command.push_back("--nofs");
        r.command.insert(r.command.end(), {colours, s.input});
        r.decode = by_libpng(r.output);
    } else if (p == Program::magick_bmp || p == Program::magick_png) {
        const bool png = p == Program::magick_png;
        r.output = s.out_dir + "/photo-magick" + tag + (png ? ".png" : ".bmp");
        r.command = {s.magick, s.input};
        if (dither) r.command.insert(r.command.end(), {"-dither", "FloydSteinberg"});
        // ImageMagick switches dithering off with a plus sign in place of the minus.
        if (!dither) r.command.push_back("+dither");
        // The prefix sets the file type: PNG8 and BMP3 both store a palette here, so the results
        // stay comparable with the converter's.
        r.command.insert(r.command.end(),
                         {"-colors", colours, (png ? "PNG8:" : "BMP3:") + r.output});
        if (png) r.decode = by_libpng(r.output);
        if (!png) r.decode = by_magick(r.output);
    } else {
        r.output = s.out_dir + "/photo-" +
                   (p == Program::pillow_octree ? "pillow-octree" : "pillow-median") + tag + ".bmp";
        // With -c, Python sets sys.argv[0] to "-c", so the input is sys.argv[1] and the output
        // sys.argv[2], as the script expects.
        r.command = {s.python, "-c", pillow_script(p, dither), s.input, r.output};
        r.decode = by_magick(r.output);
    }
    return r;
}

// Gives 12 rows: the converter and five others, first dithered, then plain. A program and a
// dithering occur together once, which find relies on.
std::vector<Row> make_rows(const ReductionSetup& s) {
    std::vector<Row> rows;
    for (const bool dither : {true, false}) {
        rows.push_back(converter_row(s, dither));
        for (const Program p : {Program::pngquant, Program::magick_bmp, Program::magick_png,
                                Program::pillow_median, Program::pillow_octree})
            rows.push_back(peer_row(s, p, dither));
    }
    return rows;
}

// The core counts a row runs at, with the runs at each: every count asked
// for; the converter also at 8 when the machine has as many, for the goal.
std::vector<Timing> plan(const Row& r, const ReductionSetup& s) {
    std::vector<int> counts = s.core_counts;
    const int all = static_cast<int>(s.cpus.size());
    // With 16 processors and the counts 1, 4, 16 the converter runs at 1, 4, 8 and 16, the others
    // at 1, 4 and 16.
    if (r.program == Program::converter && all >= k_speedup_cores &&
        std::find(counts.begin(), counts.end(), k_speedup_cores) == counts.end())
        counts.push_back(k_speedup_cores);
    // Sorted so that counts.back() below is the largest count, the one at which the peers also get
    // the full number of runs.
    std::sort(counts.begin(), counts.end());
    std::vector<Timing> timings;
    for (const int c : counts) {
        Timing t;
        t.cores = c;
        // With 5 runs asked for and the counts 1, 4, 16, pngquant is run 1, 1 and 5 times, and the
        // converter 5 times at each of its counts. If fewer runs than the peers' number are asked
        // for, the smaller number holds.
        t.runs = r.program == Program::converter || c == counts.back()
                     ? s.runs
                     : std::min(s.runs, k_peer_runs_fewer_cores);
        timings.push_back(t);
    }
    return timings;
}

// The first run of a row, on all cores: whether the program does the job at
// all, and how far its result is from the original. Leaves a note when the
// row cannot be timed.
void first_run(Row& r, const Decoded& original, const std::string& err_path) {
    // No processors are given, so the program may use those the benchmark itself may use.
    const RunResult first = run_program(r.command, err_path);
    // Exit status 2 from the converter is read as an option it does not know, and gets a note of
    // its own instead of the first line of stderr.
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
    // measure_error goes through both pictures by the original's positions, so another size has to
    // stop here.
    if (out->width != original.width || out->height != original.height) {
        r.note = "output is " + std::to_string(out->width) + " x " + std::to_string(out->height);
        return;
    }
    r.error = measure_error(original, *out);
    // Just a note: the row stays usable and is timed, and print_goals counts the excess as a
    // missed goal.
    if (r.error->colours > k_colours) r.note = "more than 256 colours";
    // Kept for the converter alone, whose timed runs are compared with it byte for byte.
    if (r.program == Program::converter) r.first_output = read_bytes(r.output).value_or(Bytes{});
    // Set last, so each early return above leaves the row out of the timing.
    r.usable = true;
}

void timed_run(Row& r, Timing& t, const std::vector<int>& processors, const std::string& err_path) {
    RunOptions options;
    options.cpus = processors;
    // Recorded before the run, so the table can show the processors even if the run fails.
    t.processors = processors;
    const RunResult res = run_program(r.command, err_path, options);
    // A failed run adds no figures, and later runs at this count still take place. The note stays,
    // so one failure is enough to keep the count out of the comparisons.
    if (!res.ok) {
        t.note = "failed in a timed run: " + res.error;
        return;
    }
    t.ms.push_back(res.ms);
    t.cpu_s.push_back(res.cpu_s);
    t.mb.push_back(res.mb);
    // Done after run_program has returned, so reading the file back does not count towards the
    // wall time. The figures above are kept for the table even when the bytes differ.
    if (r.program == Program::converter && read_bytes(r.output) != r.first_output)
        t.note = "output bytes differ from the first run's (on all cores)";
}

// One dithering at a time, one core count at a time; the programs take
// turns run by run.
void measure(std::vector<Row>& rows, const ReductionSetup& s, const Decoded& original) {
    const std::string err_path = s.out_dir + "/stderr.txt";
    for (const bool dither : {true, false}) {
        // Points into `rows`, which must not grow while these pointers are in use.
        std::vector<Row*> usable;
        for (Row& r : rows) {
            if (r.dither != dither) continue;
            std::fprintf(stderr, "bench: colour reduction, %s, %s\n", name(r.program),
                         dither ? "dithered" : "plain");
            // The programs of this dithering all have their first run before any is timed, so it
            // also serves as their warm-up.
            first_run(r, original, err_path);
            // Planned for unusable rows too: print_speedups takes its columns from the dithered
            // converter's timings even when that row has no figures.
            r.timings = plan(r, s);
            if (r.usable) usable.push_back(&r);
        }
        // The union of the rows' counts, since the converter may have one that the others lack.
        std::vector<int> counts;
        for (const Row* r : usable)
            for (const Timing& t : r->timings) counts.push_back(t.cores);
        std::sort(counts.begin(), counts.end());
        counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
        for (const int c : counts) {
            // The least busy processors at the time, for the whole round.
            const std::vector<int> processors = idlest_cpus(s.cpus, c);
            std::fprintf(stderr, "bench: colour reduction, %s, %d cores (%s)\n",
                         dither ? "dithered" : "plain", c, cpu_list(processors).c_str());
            // The runs are the outer loop: each program has its first run before any has its
            // second, so a change in the machine's load does not fall on one program alone.
            // Programs with a single run at this count take part in the first pass only.
            for (int run = 0; run < s.runs; ++run) {
                for (Row* r : usable) {
                    for (Timing& t : r->timings)
                        if (t.cores == c && run < t.runs) timed_run(*r, t, processors, err_path);
                }
            }
        }
    }
}

// f must hold one conversion for a double: "%.2f" turns 1.234 into "1.23". Text beyond 47
// characters would be cut off.
std::string fmt(double v, const char* f) {
    char b[48];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

// The pointer leads into `rows`. It is null when there is no such row, which wall_s accepts and
// the other callers test for.
const Row* find(const std::vector<Row>& rows, Program p, bool dither) {
    for (const Row& r : rows) {
        if (r.program == p && r.dither == dither) return &r;
    }
    return nullptr;
}

// The median wall time in seconds of a row at a core count, if it ran there.
std::optional<double> wall_s(const Row* r, int cores) {
    if (!r || !r->usable) return std::nullopt;
    for (const Timing& t : r->timings) {
        // A count with a failed run or with differing bytes gives no time, so ratios built on it
        // show "-" and goals that need it are not judged.
        if (t.cores == cores && !t.ms.empty() && t.note.empty()) return median(t.ms) / 1000.0;
    }
    return std::nullopt;
}

// A command as it is run, with the input and output named IN and OUT.
std::string shown(const Row& r, const ReductionSetup& s) {
    std::string line;
    for (std::size_t i = 0; i < r.command.size(); ++i) {
        // Trailing newlines go first, or the script's last one would turn into a dangling "; "
        // further down.
        std::string a = r.command[i];
        while (!a.empty() && a.back() == '\n') a.pop_back();
        if (a == s.input) a = "IN";
        // Searched for inside the argument, because ImageMagick's output carries a prefix: "BMP3:"
        // and the path becomes "BMP3:OUT".
        const std::size_t at = a.find(r.output);
        if (at != std::string::npos && !r.output.empty()) a.replace(at, r.output.size(), "OUT");
        for (std::size_t nl; (nl = a.find('\n')) != std::string::npos;) a.replace(nl, 1, "; ");
        if (a.find(' ') != std::string::npos) a = "'" + a + "'";
        line += (line.empty() ? "" : " ") + a;
    }
    return line;
}

// The 0.3 s in the text is the default wait of idlest_cpus, which measure relies on, so the two
// have to change together.
void print_header(const std::vector<Row>& rows, const ReductionSetup& s) {
    std::printf(
        "\nColour reduction: a %d × %d photo-like PNG (smooth gradients, texture and grain) to %d "
        "colours, each program bound to N of the processors %s (as taskset -c does: the N least "
        "busy over 0.3 s before each round of runs, listed under 'processors'); "
        "medians of %d runs on all cores and (the converter) at every count, %d run on fewer "
        "cores for the others, after one warm-up on all cores whose output is the one "
        "measured. Commands (IN the photo, OUT the output; the converter writes IN.kpal; conv = "
        "the first):\n",
        s.size, s.size, k_colours, cpu_list(s.cpus).c_str(), s.runs,
        std::min(s.runs, k_peer_runs_fewer_cores));
    for (const Row& r : rows) {
        std::printf("  %s, %s: %s\n", name(r.program), r.dither ? "dithered" : "not dithered",
                    shown(r, s).c_str());
    }
}

// Prints one line of the table: for one core count, or with t null for the row as a whole, when
// the columns that depend on cores stay "-". The other rows are needed for the ratio to
// ImageMagick's BMP3.
void print_row(const Row& r, const Timing* t, const std::vector<Row>& rows) {
    std::string wall = "-", cpu = "-", mb = "-", vs_magick = "-", runs = "-", on = "-";
    std::string note = r.note;
    if (t) {
        // Counts the runs that succeeded, which can be fewer than were asked for.
        runs = std::to_string(t->ms.size());
        if (!t->processors.empty()) on = cpu_list(t->processors);
        // The row's note comes first, then that of this core count, joined by "; ".
        if (!t->note.empty()) note += (note.empty() ? "" : "; ") + t->note;
        if (!t->ms.empty()) {
            wall = fmt(median(t->ms) / 1000.0, "%.2f");
            cpu = fmt(median(t->cpu_s), "%.2f");
            mb = fmt(median(t->mb), "%.0f");
        }
        const auto mine = wall_s(&r, t->cores);
        // The same dithering and core count, so like is compared with like. ImageMagick's own BMP3
        // rows show 1.00.
        const auto magick = wall_s(find(rows, Program::magick_bmp, r.dither), t->cores);
        if (mine && magick) vs_magick = fmt(*mine / *magick, "%.2f");
    }
    const auto& e = r.error;
    // The strings made inside the call live until printf returns, so their c_str() pointers hold
    // that long. Colours, MSE and PSNR come from the first run and repeat on each line of a row.
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
                r.dither ? "Floyd-Steinberg" : "none", name(r.program),
                t ? std::to_string(t->cores).c_str() : "-", on.c_str(), runs.c_str(), wall.c_str(),
                cpu.c_str(), mb.c_str(), vs_magick.c_str(),
                e ? std::to_string(e->colours).c_str() : "-", e ? fmt(e->mse, "%.2f").c_str() : "-",
                e ? fmt(e->psnr, "%.2f").c_str() : "-", note.c_str());
}

void print_table(const std::vector<Row>& rows) {
    std::printf(
        "\n| dither | program | cores | processors | runs | wall s | CPU s | peak MiB | wall x IM "
        "BMP3 | colours | MSE | PSNR dB | note |\n");
    std::printf("|---|---|--:|---|--:|--:|--:|--:|--:|--:|--:|--:|---|\n");
    for (const Row& r : rows) {
        // A row that could not be used still gets one line, so that its note is seen. A usable one
        // gets a line for each core count.
        if (r.timings.empty() || !r.usable) print_row(r, nullptr, rows);
        if (!r.usable) continue;
        for (const Timing& t : r.timings) print_row(r, &t, rows);
    }
}

// A table cell: " text |".
void add_cell(std::string& line, const std::string& text) {
    line += ' ';
    line += text;
    line += " |";
}

// The converter's wall time at each core count it ran at, and the speed-up from one core.
void print_speedups(const std::vector<Row>& rows) {
    // The dithered row supplies the columns for both lines. plan looks at the program and not at
    // the dithering, so the plain row has the same counts.
    const Row* any = find(rows, Program::converter, true);
    // Besides a missing row this stops an empty list, for which 2 * size - 1 below would wrap
    // around to a huge number.
    if (!any || any->timings.empty()) return;
    std::string head = "| converter |", rule = "|---|";
    for (const Timing& t : any->timings)
        add_cell(head, std::to_string(t.cores) + (t.cores == 1 ? " core s" : " cores s"));
    for (const Timing& t : any->timings)
        if (t.cores > 1) add_cell(head, "1 → " + std::to_string(t.cores));
    // One column for each time and one for each speed-up from one core: the counts 1, 4, 8 give 3
    // + 2 = 5 = 2 · 3 - 1. This relies on one core being among the counts.
    for (std::size_t i = 0; i < 2 * any->timings.size() - 1; ++i) rule += "--:|";
    std::printf("\nThe converter's speed-up (wall time on 1 core / on N cores):\n\n%s\n%s\n",
                head.c_str(), rule.c_str());
    for (const bool dither : {true, false}) {
        const Row* r = find(rows, Program::converter, dither);
        std::string line = "|";
        add_cell(line, dither ? "dithered" : "not dithered");
        for (const Timing& t : any->timings) {
            const auto w = wall_s(r, t.cores);
            add_cell(line, w ? fmt(*w, "%.2f") : "-");
        }
        // Stays empty when there is no valid time on one core, and the speed-ups of this line then
        // show "-".
        const auto one = wall_s(r, 1);
        for (const Timing& t : any->timings) {
            if (t.cores == 1) continue;
            const auto w = wall_s(r, t.cores);
            // 40 s on one core and 8 s on eight give 5.00.
            add_cell(line, one && w ? fmt(*one / *w, "%.2f") : "-");
        }
        std::printf("%s\n", line.c_str());
    }
}

// Prints a missed goal as soon as it is found and counts it, so the lines come out in the order of
// the checks. The total becomes the result of print_goals.
struct GoalLines {
    int missed = 0;
    void miss(const Row& r, const std::string& what) {
        std::printf("  %s, %s: %s\n", name(r.program), r.dither ? "dithered" : "not dithered",
                    what.c_str());
        ++missed;
    }
};

// The goals against the peers, on all cores.
void peer_goals(const std::vector<Row>& rows, const Row& r, int all, GoalLines& g) {
    // A time that is absent here or for a peer skips the goals that need it; that alone does not
    // count as a miss.
    const auto mine = wall_s(&r, all);
    const Row* magick = find(rows, Program::magick_bmp, r.dither);
    const auto magick_s = wall_s(magick, all);
    if (mine && magick_s && *mine > *magick_s)
        g.miss(r, "wall " + fmt(*mine, "%.2f") + " s > ImageMagick BMP3's " +
                      fmt(*magick_s, "%.2f") + " s");
    const Row* quant = find(rows, Program::pngquant, r.dither);
    const auto quant_s = wall_s(quant, all);
    // If pngquant takes 10 s, the converter may take up to 12.5 s.
    if (mine && quant_s && *mine > k_time_goal * *quant_s)
        g.miss(r, "wall " + fmt(*mine / *quant_s, "%.2f") + " x pngquant's > 1.25");
    // The error comes from the first run, so it is compared even when timed runs failed and there
    // is no wall time.
    if (!quant || !quant->error) return;
    // For a pngquant MSE of 20 the limit is 20.2 with dithering and exactly 20 without.
    const double limit = r.dither ? k_error_slack * quant->error->mse : quant->error->mse;
    // r.error is read without a test, so the function may be called for usable rows only, as
    // print_goals does.
    if (r.error->mse > limit)
        g.miss(r, "MSE " + fmt(r.error->mse, "%.2f") + " > pngquant's " +
                      fmt(quant->error->mse, "%.2f") + (r.dither ? " + 1 %" : ""));
}

int print_goals(const std::vector<Row>& rows, const ReductionSetup& s) {
    // Takes the last count asked for as "all cores", so the setup has to list the counts in
    // ascending order. plan sorts its own copy, not this one.
    const int all = s.core_counts.back();
    std::printf(
        "\nGoals (colour reduction, on %d cores): conv wall <= ImageMagick BMP3's at each "
        "dithering; conv MSE <= pngquant's (dithered: within 1 %%); conv wall <= %.2f x "
        "pngquant's; dithered conv 1 → %d cores >= %.0f x (with %d cores or more); at most 256 "
        "colours; the converter's bytes the same at every core count.\n",
        all, k_time_goal, k_speedup_cores, k_speedup_goal, k_speedup_cores);
    GoalLines g;
    for (const Row& r : rows) {
        // Applies to the peers as well; the checks after the next line are for the converter
        // alone.
        if (r.error && r.error->colours > k_colours) g.miss(r, "more than 256 colours");
        if (r.program != Program::converter) continue;
        // A converter that gave no result counts as one missed goal, with the row's note as the
        // reason, and has nothing further to compare.
        if (!r.usable) {
            g.miss(r, r.note);
            continue;
        }
        // Failed runs and output bytes that change with the core count both arrive here as notes,
        // one miss for each core count.
        for (const Timing& t : r.timings)
            if (!t.note.empty()) g.miss(r, std::to_string(t.cores) + " cores: " + t.note);
        peer_goals(rows, r, all, g);
        // On a machine with fewer than 8 processors `eight` is normally empty and the speed-up is
        // not judged. With 30 s on one core, 10 s on eight just meets the goal and 11 s misses it.
        const auto one = wall_s(&r, 1), eight = wall_s(&r, k_speedup_cores);
        if (r.dither && one && eight && *one < k_speedup_goal * *eight)
            g.miss(r, "1 → 8 cores " + fmt(*one / *eight, "%.2f") + " x < 3");
    }
    if (g.missed == 0) std::printf("  all met\n");
    return g.missed;
}

}  // namespace

// Returns the number of missed goals, so 0 means that none was missed, or 1 when there is nothing
// to measure. The rows have to be measured before anything is printed, because the header, the
// table, the speed-ups and the goals all read from them.
int reduction_table(const ReductionSetup& s) {
    std::string why;
    const std::optional<Decoded> original = decode_png(s.input, why);
    // The core counts must not be empty either, since plan and print_goals take the last of them.
    if (!original || s.core_counts.empty()) {
        std::printf("\nColour reduction: cannot read %s\n", s.input.c_str());
        return 1;
    }
    std::vector<Row> rows = make_rows(s);
    measure(rows, s, *original);
    print_header(rows, s);
    print_table(rows);
    print_speedups(rows);
    return print_goals(rows, s);
}

}  // namespace bench
