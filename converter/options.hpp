// SPDX-License-Identifier: GPL-3.0-or-later
// The converter's command line: the pictures to convert and the options that
// change how their colours are made.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bitmap.hpp"

namespace converter {

struct Options {
    bool help = false;
    bool version = false;
    std::vector<std::string> files;
    // --colours N (--colors N): reduce pictures of more than N colours to N.
    std::optional<int> colours;
    // --palette FILE: map every picture onto that file's palette (a KPAL file,
    // a palette file of another tool, or a picture).
    std::optional<std::string> palette_file;
    // --shared: one palette of `colours` (256 unless given) for all pictures.
    bool shared = false;
    // --frames: every frame of an animated GIF, each to FILE.N.kpal, on one palette.
    bool frames = false;
    // --save-palette FILE: write the output's palette to FILE (.gpl, .pal,
    // .hex, .act or .kpal), with one picture, --shared or --palette.
    std::optional<std::string> save_palette;
    // --keep-palette: a picture with a colour table of its own keeps it as
    // its palette, and each pixel its index.
    bool keep_palette = false;
    // --no-dither: nearest colours only, no error spreading.
    bool dither = true;
    // --transparent RRGGBB: the colour of fully transparent pixels, at index 0
    // of every output (the palette of --palette stays as it is).
    std::optional<base::Rgb> transparent;
    // -o FILE (--output FILE): the one picture's output, "-" for standard
    // output; with --frames the frames are FILE.N.kpal, a ".kpal" that FILE
    // ends in left out.
    std::optional<std::string> output;
    // --out-dir DIR: each picture's output as DIR/NAME.kpal, NAME the last
    // component of the picture's name; DIR is made when missing.
    std::optional<std::string> out_dir;
    // --skip-existing: a picture whose output exists is left, and said to be.
    bool skip_existing = false;
    // -q, --quiet: no warnings (failures are still said, one line each).
    bool quiet = false;
    // --verbose: one line for each file written (its name, size and colours).
    bool verbose = false;
    // --no-box: never a message box, wherever the program was started from.
    bool no_box = false;
};

// The name that stands for standard input (as a picture) and standard output
// (as -o's value).
inline constexpr const char* k_standard_stream = "-";

// A command line that cannot be taken: the one line that says why.
struct UsageError {
    std::string message;
};

// Reads the arguments after the program's name. "--" ends the options; after
// it every argument is a file name. Before it, an argument that starts with a
// dash and is none of the options above is a usage error that names it (and
// the option nearest in spelling, when one is close); "-" alone is standard
// input. An option's value follows it as the next argument or after "=".
// With `slash_help` (Windows), "/?" is --help.
std::variant<Options, UsageError> parse_options(const std::vector<std::string>& args,
                                                bool slash_help = false);

// "RRGGBB" or "#RRGGBB", hexadecimal, either case.
std::optional<base::Rgb> parse_colour(const std::string& text);

}  // namespace converter
