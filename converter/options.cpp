// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/options.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "base/spelling.hpp"
#include "palette/palette_file.hpp"

namespace converter {
namespace {

// "--name value" or "--name=value": whether args[i] is the option, and its
// value (moving i past it). A missing value is a usage error.
struct Valued {
    bool matched = false;
    std::optional<std::string> value;
};

// With the value in the next argument, i ends on that value, and the loop in parse_options then
// steps past it. The next argument is taken whatever it looks like: "--palette --shared" makes
// "--shared" the palette's name. When nothing matches, i stays put, so a caller can try one name
// after another.
Valued take_value(const std::vector<std::string>& args, std::size_t& i, const std::string& name) {
    const std::string& a = args[i];
    if (a == name) {
        if (i + 1 >= args.size()) return {true, std::nullopt};
        return {true, args[++i]};
    }
    // The "=" must stand right after the name, so "--palettes" is not taken for "--palette".
    // "--palette=" matches with an empty value, which is not the same as a missing one; the
    // callers check for each.
    if (a.size() > name.size() && a.compare(0, name.size(), name) == 0 && a[name.size()] == '=') {
        return {true, a.substr(name.size() + 1)};
    }
    return {};
}

// The whole text must be a number: "16x" stops before the end, and an empty text or one with a
// leading space or "+" fails at once. "-5" does parse, so the range is the caller's to check.
std::optional<int> parse_count(const std::string& text) {
    int n = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, n);
    if (error != std::errc{} || stop != end) return std::nullopt;
    return n;
}

// Every option's name, for the one nearest an unknown one.
constexpr std::string_view k_option_names[] = {
    "--help",        "-h",        "--version",      "-V",        "--colours",       "--colors",
    "--palette",     "--shared",  "--save-palette", "--frames",  "--keep-palette",  "--no-dither",
    "--transparent", "-o",        "--output",       "--out-dir", "--skip-existing", "-q",
    "--quiet",       "--verbose", "--no-box",
};

bool standard(const std::string& name) { return name == k_standard_stream; }

// The output options that cannot stand together, or with the pictures.
std::optional<UsageError> output_conflicts(const Options& o) {
    // The first problem found is the one reported, so the order of the checks decides which
    // message a command line with several faults gets.
    const auto from_stdin = std::count_if(o.files.begin(), o.files.end(), standard);
    if (o.output && o.files.size() > 1)
        return UsageError{"-o takes one picture, not " + std::to_string(o.files.size()) +
                          " (--out-dir DIR takes several)"};
    if (o.output && o.out_dir) return UsageError{"-o and --out-dir cannot be given together"};
    // An empty name gets this far because take_valued refuses only a missing value, as with "-o=".
    if (o.output && o.output->empty()) return UsageError{"-o needs a file name, or - for stdout"};
    if (o.out_dir && o.out_dir->empty()) return UsageError{"--out-dir needs a folder"};
    if (from_stdin > 1) return UsageError{"standard input (-) can be read only once"};
    if (from_stdin > 0 && o.shared)
        return UsageError{"--shared cannot read standard input (-): it reads each picture twice"};
    if (from_stdin > 0 && o.out_dir)
        return UsageError{"standard input (-) has no name for --out-dir: give -o FILE"};
    // Without -o, output_names gives standard input an empty frames_head, so the frames would have
    // no name to start with.
    if (from_stdin > 0 && o.frames && !o.output)
        return UsageError{"--frames with standard input (-) needs -o FILE for the frames' names"};
    if (o.frames && o.output && standard(*o.output))
        return UsageError{"--frames writes several files: not to standard output"};
    if (o.quiet && o.verbose) return UsageError{"--quiet and --verbose cannot be given together"};
    return std::nullopt;
}

// Options that cannot stand together.
std::variant<Options, UsageError> conflicts(const Options& o) {
    if (auto problem = output_conflicts(o)) return *problem;
    if (o.colours && o.palette_file)
        return UsageError{"--colours and --palette cannot be given together"};
    if (o.shared && o.palette_file)
        return UsageError{"--shared and --palette cannot be given together"};
    if (o.keep_palette && (o.colours || o.palette_file || o.shared || o.frames)) {
        return UsageError{
            "--keep-palette cannot be given with --colours, --palette, --shared or --frames"};
    }
    if (o.frames && o.shared) return UsageError{"--frames and --shared cannot be given together"};
    // An absent --colours compares unequal to 1, so only a 1 that was given is refused.
    if (o.transparent && o.colours == 1)
        return UsageError{"--transparent needs --colours 2 or more: its colour is one of them"};
    // --save-palette onto a picture or an output: same_file_problem (same_file.hpp).
    if (o.save_palette && o.files.size() > 1 && !o.shared && !o.palette_file)
        return UsageError{
            "--save-palette takes one picture, or several with --shared or --palette"};
    // Returned as a copy, since the options come in by const reference.
    return o;
}

// The options without a value, and what each sets.
struct Flag {
    const char* name;
    // A pointer to a member, so that one loop in take_flag can set whichever field the row names.
    bool Options::*field;
    bool value;
};
// Spellings of one option are separate rows on the same field. "--no-dither" is the one row that
// stores false, because dithering is on by default.
constexpr Flag k_flags[] = {
    {"--help", &Options::help, true},
    {"-h", &Options::help, true},
    {"--version", &Options::version, true},
    {"-V", &Options::version, true},
    {"--no-dither", &Options::dither, false},
    {"--keep-palette", &Options::keep_palette, true},
    {"--shared", &Options::shared, true},
    {"--frames", &Options::frames, true},
    {"--skip-existing", &Options::skip_existing, true},
    {"-q", &Options::quiet, true},
    {"--quiet", &Options::quiet, true},
    {"--verbose", &Options::verbose, true},
    {"--no-box", &Options::no_box, true},
};

// Only an exact match counts: "--quiet=1" or "-qV" is not taken here, finds no match in
// take_valued either, and ends as an unknown option.
bool take_flag(const std::string& a, Options& o) {
    for (const Flag& flag : k_flags) {
        if (a != flag.name) continue;
        o.*flag.field = flag.value;
        return true;
    }
    return false;
}

// Whether an option with a value was taken, or why it cannot be.
struct Took {
    // An error comes with matched set. Neither set means that the argument is no option with a
    // value, and parse_options then reports it as unknown.
    bool matched = false;
    std::optional<UsageError> error;
};
Took refused(std::string why) { return {true, UsageError{std::move(why)}}; }

// --colours N (--colors N): its range is checked here, once.
Took take_colours(const Valued& v, const std::string& a, Options& o) {
    if (!v.value) return refused(a + " needs a number of colours, 1 to 256");
    const auto n = parse_count(*v.value);
    // Text that is no number, 0 and 257 all end in the same message. Later code can count on 1 to
    // 256 whenever colours is set.
    if (!n || *n < 1 || *n > 256) {
        return refused("--colours takes a number of colours from 1 to 256, not \"" + *v.value +
                       "\"");
    }
    o.colours = *n;
    return {true, std::nullopt};
}

Took take_save_palette(const Valued& v, Options& o) {
    // A missing value and an empty one ("--save-palette=") are refused alike.
    if (!v.value || v.value->empty())
        return refused("--save-palette needs a file name (.gpl, .pal, .hex, .act or .kpal)");
    // Asked while the arguments are read, so a name of an unknown kind is refused before
    // parse_options returns.
    if (!palette::palette_file_name_known(*v.value)) {
        return refused("--save-palette writes .gpl, .pal, .hex, .act or .kpal files, not \"" +
                       *v.value + "\"");
    }
    o.save_palette = *v.value;
    return {true, std::nullopt};
}

Took take_transparent(const Valued& v, Options& o) {
    if (!v.value) return refused("--transparent needs a colour, RRGGBB or #RRGGBB");
    const auto colour = parse_colour(*v.value);
    if (!colour) {
        return refused("--transparent takes a colour as RRGGBB or #RRGGBB, not \"" + *v.value +
                       "\"");
    }
    o.transparent = *colour;
    return {true, std::nullopt};
}

// The option with a value at args[i], if it is one, moving i past its value.
Took take_valued(const std::vector<std::string>& args, std::size_t& i, Options& o) {
    // This reference stays on the option itself when take_value moves i to the value. The messages
    // built from it therefore repeat the spelling that was typed, "--colors" or "--colours", "-o"
    // or "--output".
    const std::string& a = args[i];
    Valued v = take_value(args, i, "--colours");
    if (!v.matched) v = take_value(args, i, "--colors");
    if (v.matched) return take_colours(v, a, o);
    // Each attempt assigns v afresh, so nothing of an earlier attempt is left in it. An option
    // given twice keeps its last value, since each match overwrites the field.
    if (v = take_value(args, i, "--palette"); v.matched) {
        if (!v.value || v.value->empty()) return refused("--palette needs a palette file");
        o.palette_file = *v.value;
        return {true, std::nullopt};
    }
    if (v = take_value(args, i, "--save-palette"); v.matched) return take_save_palette(v, o);
    if (v = take_value(args, i, "-o"); !v.matched) v = take_value(args, i, "--output");
    if (v.matched) {
        // An empty name passes here and is refused in output_conflicts; the same holds for
        // --out-dir below.
        if (!v.value) return refused(a + " needs a file name, or - for standard output");
        o.output = *v.value;
        return {true, std::nullopt};
    }
    if (v = take_value(args, i, "--out-dir"); v.matched) {
        if (!v.value) return refused("--out-dir needs a folder");
        o.out_dir = *v.value;
        return {true, std::nullopt};
    }
    if (v = take_value(args, i, "--transparent"); v.matched) return take_transparent(v, o);
    return {};
}

}  // namespace

// Exactly six digits must remain once one leading "#" is gone, so short forms such as "#FFF" are
// refused.
std::optional<base::Rgb> parse_colour(const std::string& text) {
    const std::string digits = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    if (digits.size() != 6) return std::nullopt;
    unsigned value = 0;
    const char* end = digits.data() + digits.size();
    // Base 16 here takes no "0x" prefix, and the comparison with the end refuses "12345g", which
    // stops after five digits.
    const auto [stop, error] = std::from_chars(digits.data(), end, value, 16);
    if (error != std::errc{} || stop != end) return std::nullopt;
    // The first pair of digits is the highest byte: "#FF8000" gives red 255, green 128 and blue 0.
    return base::rgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

std::variant<Options, UsageError> parse_options(const std::vector<std::string>& args,
                                                bool slash_help) {
    Options o;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!options_ended && slash_help && a == "/?") {
            o.help = true;
            continue;
        }
        // The length test makes "-" a file name, which later stands for standard input, and an
        // empty argument as well. It also guards a[0]. After "--" everything lands here, so a
        // second "--" is a file name.
        if (options_ended || a.size() < 2 || a[0] != '-') {
            o.files.push_back(a);
            continue;
        }
        if (a == "--") {
            options_ended = true;
            continue;
        }
        if (take_flag(a, o)) continue;
        // May move i onto the option's value; the reference a still names the option, as the
        // message for an unknown one needs.
        const Took took = take_valued(args, i, o);
        if (took.error) return *took.error;
        if (!took.matched) return UsageError{base::unknown_option_text(a, k_option_names)};
    }
    // Checked only after the loop, because options may come in any order and may follow the
    // pictures.
    return conflicts(o);
}

}  // namespace converter
