// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/options.hpp"

#include <algorithm>

namespace exporter {
namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// One argument as an option: its name and, for "--name=value", its value.
struct Argument {
    std::string name;
    std::optional<std::string> value;
};

Argument split(const std::string& a) {
    const std::size_t equals = a.find('=');
    if (a.rfind("--", 0) != 0 || equals == std::string::npos) return {a, std::nullopt};
    return {a.substr(0, equals), a.substr(equals + 1)};
}

std::optional<UsageError> take_valued(Options& o, const std::string& name,
                                      const std::string& value) {
    if (name == "--c") {
        if (!is_c_identifier(value)) {
            return UsageError{"--c takes a C identifier (letters, digits and _), not \"" + value +
                              "\""};
        }
        o.c_name = value;
    } else {
        if (value.empty()) return UsageError{name + " needs a file name"};
        o.output = value;
    }
    return std::nullopt;
}

}  // namespace

bool is_c_identifier(const std::string& name) {
    if (name.empty() || !is_letter(name[0])) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return is_letter(c) || (c >= '0' && c <= '9'); });
}

std::variant<Options, UsageError> parse_options(const std::vector<std::string>& args) {
    Options o;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const Argument a = split(args[i]);
        if (options_ended) {
            o.files.push_back(args[i]);
        } else if (args[i] == "--") {
            options_ended = true;
        } else if (args[i] == "--help") {
            o.help = true;
        } else if (args[i] == "--version") {
            o.version = true;
        } else if (args[i] == "--rgb565") {
            o.rgb565 = true;
        } else if (args[i] == "--force") {
            o.force = true;
        } else if (a.name == "-o" || a.name == "--output" || a.name == "--c") {
            // The value after "=", or the next argument.
            if (!a.value && i + 1 >= args.size()) {
                return UsageError{a.name == "--c" ? "--c needs a name for the C header"
                                                  : a.name + " needs a file name"};
            }
            const std::string value = a.value ? *a.value : args[++i];
            if (auto bad = take_valued(o, a.name, value)) return *bad;
        } else {
            o.files.push_back(args[i]);  // not an option of this program: a file name
        }
    }
    const auto named = std::count_if(o.files.begin(), o.files.end(),
                                     [](const std::string& f) { return !f.empty(); });
    if (o.output && named > 1) return UsageError{"-o takes one KPAL file, not several"};
    if (o.c_name && named > 1) return UsageError{"--c takes one KPAL file, not several"};
    if (o.rgb565 && !o.c_name) return UsageError{"--rgb565 goes with --c NAME"};
    if (o.force && !o.c_name) return UsageError{"--force goes with --c NAME"};
    return o;
}

}  // namespace exporter
