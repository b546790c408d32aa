// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/options.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "base/spelling.hpp"
#include "platform/command_line.hpp"

namespace exporter {
namespace {

// Every option, short forms too: the names an unknown option is compared with.
constexpr std::array<std::string_view, 15> k_names = {
    "--help",        "--version", "--output", "--out-dir", "--c",
    "--rgb565",      "--force",   "--quiet",  "--verbose", "--skip-existing",
    "--transparent", "-h",        "-V",       "-o",        "-q"};

// Plain ASCII ranges, so the answer does not depend on the locale. "_" counts as a letter, which
// lets is_c_identifier accept it in first place.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// One argument as an option: its name and, for "--name=value", its value.
struct Argument {
    // The whole argument when it was not split, or the part before "=".
    std::string name;
    // Absent without "=", but present and empty for "--c=". parse_options relies on the difference
    // to decide whether to take the next argument.
    std::optional<std::string> value;
};

// Cuts at the first "=", so "--c=a=b" gives the name "--c" and the value "a=b". Arguments without
// a leading "--" stay whole: "-o=x" is not split and ends as an unknown option.
Argument split(const std::string& a) {
    const std::size_t equals = a.find('=');
    if (a.rfind("--", 0) != 0 || equals == std::string::npos) return {a, std::nullopt};
    return {a.substr(0, equals), a.substr(equals + 1)};
}

// Must agree with take_valued, whose last branch stores the value as the output file: a name added
// only here would end up there.
bool takes_value(const std::string& name) {
    return name == "-o" || name == "--output" || name == "--c" || name == "--out-dir" ||
           name == "--transparent";
}

// The options without a value; false when name is none of them.
bool take_flag(Options& o, const std::string& name) {
    // Runs in step with names below, entry for entry, so a long form and its short form point at
    // the same flag. An entry added to one array needs its partner at the same position in the
    // other.
    bool* const flags[] = {&o.help,  &o.help,  &o.version, &o.version, &o.rgb565,
                           &o.force, &o.quiet, &o.quiet,   &o.verbose, &o.skip_existing};
    constexpr std::string_view names[] = {
        "--help",  "-h",      "--version", "-V",        "--rgb565",
        "--force", "--quiet", "-q",        "--verbose", "--skip-existing"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (name == names[i]) {
            *flags[i] = true;
            return true;
        }
    }
    return false;
}

// An index of a palette: digits only, 0..255.
std::optional<int> palette_index(const std::string& value) {
    // Three characters at most keep stoi far from overflow. "007" is taken as 7, "256" fails the
    // range test below, and "0255" is refused for its length.
    if (value.empty() || value.size() > 3) return std::nullopt;
    // Also keeps out signs and spaces, which stoi alone would accept.
    if (!std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int index = std::stoi(value);
    return index <= 255 ? std::optional<int>(index) : std::nullopt;
}

// Assigns over an earlier value, so a repeated option keeps its last one. On an error the Options
// may be partly filled, but parse_options returns the error in their place.
std::optional<UsageError> take_valued(Options& o, const std::string& name,
                                      const std::string& value) {
    if (name == "--c") {
        // This also keeps separators and dots out of NAME, so the NAME.h built from it is a plain
        // file name.
        if (!is_c_identifier(value)) {
            return UsageError{"--c takes a C identifier (letters, digits and _), not \"" + value +
                              "\""};
        }
        o.c_name = value;
    } else if (name == "--transparent") {
        o.transparent = palette_index(value);
        if (!o.transparent)
            return UsageError{"--transparent takes a palette index, 0 to 255, not \"" + value +
                              "\""};
    } else if (name == "--out-dir") {
        if (value.empty()) return UsageError{"--out-dir needs a folder name"};
        o.out_dir = value;
    } else {
        // Serves both -o and --output; name puts the spelling that was used into the message.
        if (value.empty()) return UsageError{name + " needs a file name"};
        o.output = value;
    }
    return std::nullopt;
}

UsageError unknown_option(const std::string& name) {
    const std::string near = nearest_option(name);
    return UsageError{"unknown option " + name +
                      (near.empty() ? "" : " (did you mean " + near + "?)")};
}

// Options that do not go together, and those that need another.
std::optional<UsageError> combination_problem(const Options& o) {
    // Counts names that are not empty, "-" among them. An empty name beside a real one passes the
    // tests for a single file, and run reports it later.
    const auto named = std::count_if(o.files.begin(), o.files.end(),
                                     [](const std::string& f) { return !f.empty(); });
    const auto stdin_count = std::count(o.files.begin(), o.files.end(), k_standard_stream);
    // The first rule that is broken is the one reported. Two "-" with -o therefore get this
    // message, not the one about reading standard input once.
    if (o.output && named > 1) return UsageError{"-o takes one KPAL file, not several"};
    if (o.c_name && named > 1) return UsageError{"--c takes one KPAL file, not several"};
    if (o.rgb565 && !o.c_name) return UsageError{"--rgb565 goes with --c NAME"};
    if (o.force && !o.c_name) return UsageError{"--force goes with --c NAME"};
    if (o.transparent && o.c_name) return UsageError{"--transparent is for PNG files, not --c"};
    if (o.output && o.out_dir) return UsageError{"-o and --out-dir do not go together"};
    if (o.quiet && o.verbose) return UsageError{"--quiet and --verbose do not go together"};
    if (stdin_count > 1) return UsageError{"- (standard input) can be read once only"};
    // With --c the file name comes from NAME, so standard input can go into a folder then.
    if (stdin_count > 0 && o.out_dir && !o.c_name)
        return UsageError{"- (standard input) has no name to write under --out-dir"};
    return std::nullopt;
}

}  // namespace

std::string nearest_option(std::string_view unknown) {
    return base::nearest_spelling(unknown, k_names).value_or("");
}

bool is_c_identifier(const std::string& name) {
    // The test for empty comes first, as name[0] is read right after it. "_a1" passes and "1a"
    // does not.
    if (name.empty() || !is_letter(name[0])) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return is_letter(c) || (c >= '0' && c <= '9'); });
}

std::variant<Options, UsageError> parse_options(const std::vector<std::string>& args) {
    Options o;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const Argument a = split(args[i]);
        // Tested before the file names, because "/?" does not start with "-" and would be taken
        // for one. After "--" it is a file name like the rest.
        if (platform::k_slash_help && !options_ended && args[i] == "/?") {
            o.help = true;  // Windows programs' own way of asking for help
        } else if (options_ended || args[i].empty() || args[i][0] != '-' ||
                   args[i] == k_standard_stream) {
            // Stores the argument itself, not the split name, so a file called "a=b.kpal" keeps
            // its full name. Empty arguments are kept too, and testing for them first protects the
            // look at the first character.
            o.files.push_back(args[i]);
        } else if (args[i] == "--") {
            options_ended = true;
        } else if (take_flag(o, a.name)) {
            // The flag is already set by now, but "--quiet=1" still ends in an error and the
            // Options are dropped.
            if (a.value) return UsageError{a.name + " takes no value"};
        } else if (takes_value(a.name)) {
            // The value after "=", or the next argument.
            if (!a.value && i + 1 >= args.size()) {
                return UsageError{a.name == "--c"         ? "--c needs a name for the C header"
                                  : a.name == "--out-dir" ? "--out-dir needs a folder name"
                                  : a.name == "--transparent"
                                      ? "--transparent needs a palette index"
                                      : a.name + " needs a file name"};
            }
            // The next argument is taken whatever it looks like, so "-o -" means standard output
            // and "-o --quiet" names a file "--quiet". Moving i on keeps the loop from reading the
            // value again as an argument of its own.
            const std::string value = a.value ? *a.value : args[++i];
            if (auto bad = take_valued(o, a.name, value)) return *bad;
        } else {
            return unknown_option(a.name);
        }
    }
    // Waits until all arguments are read, because options and files may come in any order:
    // --rgb565 may stand before the --c it needs.
    if (auto bad = combination_problem(o)) return *bad;
    return o;
}

}  // namespace exporter
