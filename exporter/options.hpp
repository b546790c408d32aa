// SPDX-License-Identifier: GPL-3.0-or-later
// kpal-export's command line.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace exporter {

struct Options {
    bool help = false;
    bool version = false;
    std::vector<std::string> files;
    std::optional<std::string> output;  // -o FILE, --output FILE: one input only
    std::optional<std::string> c_name;  // --c NAME: a C header NAME.h instead of a PNG
    bool rgb565 = false;                // --rgb565: the C header's palette as RGB565
    bool force = false;                 // --force: a C header above k_c_header_limit all the same
};

struct UsageError {
    std::string message;
};

// Reads the arguments after the program's name, as the converter does: "--"
// ends the options, an option's value follows it as the next argument or
// after "=", and any other argument is a file name.
std::variant<Options, UsageError> parse_options(const std::vector<std::string>& args);

// A name a C compiler takes for an identifier: a letter or "_", then
// letters, digits and "_".
bool is_c_identifier(const std::string& name);

}  // namespace exporter
