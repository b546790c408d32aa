// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/options.hpp"

#include <charconv>
#include <cstdio>

#include "palette/palette_file.hpp"

namespace converter {
namespace {

// "--name value" or "--name=value": whether args[i] is the option, and its
// value (moving i past it). A missing value is a usage error.
struct Valued {
    bool matched = false;
    std::optional<std::string> value;
};

Valued take_value(const std::vector<std::string>& args, std::size_t& i, const std::string& name) {
    const std::string& a = args[i];
    if (a == name) {
        if (i + 1 >= args.size()) return {true, std::nullopt};
        return {true, args[++i]};
    }
    if (a.size() > name.size() && a.compare(0, name.size(), name) == 0 && a[name.size()] == '=') {
        return {true, a.substr(name.size() + 1)};
    }
    return {};
}

std::optional<int> parse_count(const std::string& text) {
    int n = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, n);
    if (error != std::errc{} || stop != end) return std::nullopt;
    return n;
}

// Options that cannot stand together.
std::variant<Options, UsageError> conflicts(const Options& o) {
    if (o.colours && o.palette_file)
        return UsageError{"--colours and --palette cannot be given together"};
    if (o.shared && o.palette_file)
        return UsageError{"--shared and --palette cannot be given together"};
    if (o.keep_palette && (o.colours || o.palette_file || o.shared || o.frames)) {
        return UsageError{
            "--keep-palette cannot be given with --colours, --palette, --shared or --frames"};
    }
    if (o.frames && o.shared) return UsageError{"--frames and --shared cannot be given together"};
    if (o.transparent && o.colours == 1)
        return UsageError{"--transparent needs --colours 2 or more: its colour is one of them"};
    // --save-palette onto a picture or an output: same_file_problem (same_file.hpp).
    if (o.save_palette && o.files.size() > 1 && !o.shared && !o.palette_file)
        return UsageError{
            "--save-palette takes one picture, or several with --shared or --palette"};
    return o;
}

}  // namespace

std::optional<base::Rgb> parse_colour(const std::string& text) {
    const std::string digits = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    if (digits.size() != 6) return std::nullopt;
    unsigned value = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value, 16);
    if (error != std::errc{} || stop != end) return std::nullopt;
    return base::rgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

std::variant<Options, UsageError> parse_options(const std::vector<std::string>& args) {
    Options o;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options_ended || a.size() < 2 || a[0] != '-' || a[1] != '-') {
            o.files.push_back(a);
            continue;
        }
        if (a == "--") {
            options_ended = true;
            continue;
        }
        if (a == "--help") {
            o.help = true;
            continue;
        }
        if (a == "--version") {
            o.version = true;
            continue;
        }
        if (a == "--no-dither") {
            o.dither = false;
            continue;
        }
        if (a == "--keep-palette") {
            o.keep_palette = true;
            continue;
        }
        if (a == "--shared") {
            o.shared = true;
            continue;
        }
        if (a == "--frames") {
            o.frames = true;
            continue;
        }
        Valued v = take_value(args, i, "--colours");
        if (!v.matched) v = take_value(args, i, "--colors");
        if (v.matched) {
            if (!v.value) return UsageError{a + " needs a number of colours, 1 to 256"};
            const auto n = parse_count(*v.value);
            if (!n || *n < 1 || *n > 256) {
                return UsageError{"--colours takes a number of colours from 1 to 256, not \"" +
                                  *v.value + "\""};
            }
            o.colours = *n;
            continue;
        }
        v = take_value(args, i, "--palette");
        if (v.matched) {
            if (!v.value || v.value->empty()) return UsageError{"--palette needs a palette file"};
            o.palette_file = *v.value;
            continue;
        }
        v = take_value(args, i, "--save-palette");
        if (v.matched) {
            if (!v.value || v.value->empty())
                return UsageError{
                    "--save-palette needs a file name (.gpl, .pal, .hex, .act or .kpal)"};
            if (!palette::palette_file_name_known(*v.value)) {
                return UsageError{
                    "--save-palette writes .gpl, .pal, .hex, .act or .kpal files, not \"" +
                    *v.value + "\""};
            }
            o.save_palette = *v.value;
            continue;
        }
        v = take_value(args, i, "--transparent");
        if (v.matched) {
            if (!v.value) return UsageError{"--transparent needs a colour, RRGGBB or #RRGGBB"};
            const auto colour = parse_colour(*v.value);
            if (!colour) {
                return UsageError{"--transparent takes a colour as RRGGBB or #RRGGBB, not \"" +
                                  *v.value + "\""};
            }
            o.transparent = *colour;
            continue;
        }
        // Not an option of this program: a file whose name starts with "--".
        o.files.push_back(a);
    }
    return conflicts(o);
}

std::string colour_text(base::Rgb c) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    return text;
}

}  // namespace converter
