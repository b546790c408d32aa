// SPDX-License-Identifier: GPL-3.0-or-later
// kpal-export's command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace exporter {

// The file name that stands for standard input (as an input) or standard
// output (as -o's value).
inline constexpr const char* k_standard_stream = "-";

struct Options {
    bool help = false;
    bool version = false;
    std::vector<std::string> files;
    std::optional<std::string> output;   // -o FILE, --output FILE: one input only; "-" stdout
    std::optional<std::string> out_dir;  // --out-dir DIR: every output in DIR
    std::optional<std::string> c_name;   // --c NAME: a C header NAME.h instead of a PNG
    std::optional<int> transparent;      // --transparent INDEX: that entry transparent (PNG)
    bool rgb565 = false;                 // --rgb565: the C header's palette as RGB565
    bool force = false;                  // --force: a C header above k_c_header_limit all the same
    bool skip_existing = false;          // --skip-existing: an output there already is left
    bool quiet = false;                  // -q, --quiet: no warnings
    bool verbose = false;                // --verbose: a line for each file written
};

struct UsageError {
    std::string message;
};

// Reads the arguments after the program's name, as the converter does: "--"
// ends the options, an option's value follows it as the next argument or
// after "=", "-" alone is a file name (standard input), and any other
// argument that starts with "-" before "--" is an unknown option.
std::variant<Options, UsageError> parse_options(const std::vector<std::string>& args);

// The option nearest to an unknown one, when it is near enough to be what
// was meant (a letter or two wrong, missing, added or swapped); empty if none.
std::string nearest_option(std::string_view unknown);

// A name a C compiler takes for an identifier: a letter or "_", then
// letters, digits and "_".
bool is_c_identifier(const std::string& name);

}  // namespace exporter
