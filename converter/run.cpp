// SPDX-License-Identifier: GPL-3.0-or-later
// The whole run: the options, the palette the run shares (--palette, --shared),
// the batch, --save-palette, and what the user is told at the end.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/escape.hpp"
#include "converter/batch.hpp"
#include "converter/conversion.hpp"
#include "converter/options.hpp"
#include "converter/outcome.hpp"
#include "converter/palette_source.hpp"
#include "converter/plan.hpp"
#include "converter/progress.hpp"
#include "converter/recolour.hpp"
#include "converter/same_file.hpp"
#include "converter/shared_palette.hpp"
#include "converter/usage.hpp"
#include "platform/command_line.hpp"
#include "platform/console.hpp"
#include "platform/message_box.hpp"
#include "platform/standard_streams.hpp"

namespace converter {
namespace {

constexpr const char* k_too_many_colours_text = "Image has too many colors! Only 256 are allowed!";

// The most file names a box lists; the rest are counted.
constexpr std::size_t k_names_in_box = 20;

// --help, --version, or no picture named: the exit code, without a run.
std::optional<int> answer_without_pictures(const Options& options) {
    if (options.help) {
        std::fputs(usage().c_str(), stdout);
        return k_exit_written;
    }
    if (options.version) {
        std::printf("converter (kpal) %s\n", platform::k_version);
        return k_exit_written;
    }
    const auto named = [](const std::string& f) { return !f.empty(); };
    if (std::none_of(options.files.begin(), options.files.end(), named)) {
        std::fputs(usage().c_str(), stderr);
        return k_exit_usage;
    }
    return std::nullopt;
}

// --out-dir DIR: the folder made when it is missing, with its parents; the
// exit code when it cannot be.
std::optional<int> make_out_dir(const Options& options) {
    if (!options.out_dir) return std::nullopt;
    const base::Status made = platform::make_folders(*options.out_dir);
    if (made) return std::nullopt;
    platform::write_error_line(line_for(
        *options.out_dir, "cannot make the folder for --out-dir: " + made.error().message));
    return k_exit_failed;
}

// --palette FILE: its colours for every picture, which must hold the key
// colour; the exit code when the file cannot serve.
std::optional<int> read_given_palette(const Options& options, Plan& plan) {
    if (!options.palette_file) return std::nullopt;
    const std::string& path = *options.palette_file;
    auto palette = read_palette_file(path);
    if (!palette) {
        platform::write_error_line(line_for(path, palette.error().message));
        return k_exit_usage;
    }
    plan.palette = std::move(palette.value());
    if (const auto& key = options.transparent;
        key && std::find(plan.palette->begin(), plan.palette->end(), *key) == plan.palette->end()) {
        platform::write_error_line(line_for(
            path, "the palette lacks the --transparent colour " + base::colour_text(*key)));
        return k_exit_usage;
    }
    return std::nullopt;
}

// --shared: the palette of all pictures together, chosen in a first reading;
// the conversions then map each picture onto it as with --palette.
void share_palette(Plan& plan) {
    const Options& o = plan.options;
    auto shared = choose_shared_palette(
        o.files, o.colours.value_or(256), plan.decode(),
        [&](std::size_t i) {
            ProgressLine::stage(o.files[i], "counting colours for the shared palette");
        },
        plan.unread);
    if (!shared) {
        // No picture can be read: each says why when it is converted. No
        // palette can be chosen: each picture read fails for that reason.
        if (shared.error().kind == base::ErrorKind::malformed) return;
        for (const std::string& file : o.files) plan.unread.try_emplace(file, shared.error());
        return;
    }
    plan.palette = std::move(shared.value());
}

// --save-palette: the palette of the first picture written (all share it when
// there are several), at index 0 the key colour's place.
std::optional<int> save_palette(const std::string& path, const std::vector<FileResult>& results,
                                const Options& options) {
    const auto written = std::find_if(results.begin(), results.end(), [](const FileResult& r) {
        return r.outcome == Outcome::written;
    });
    if (written == results.end()) return std::nullopt;  // the pictures said why
    std::optional<int> transparent;
    if (const auto& key = options.transparent) {
        const auto at = std::find(written->palette.begin(), written->palette.end(), *key);
        if (at != written->palette.end())
            transparent = static_cast<int>(at - written->palette.begin());
    }
    if (auto saved = write_palette_file(path, written->palette, transparent); !saved) {
        ProgressLine::say(line_for(path, saved.error().message));
        return k_exit_failed;
    }
    return std::nullopt;
}

// The box for a run of several files: the names of those refused.
std::string box_text_for(const std::vector<std::string>& refused) {
    std::string text = std::string(k_too_many_colours_text) + "\n";
    for (std::size_t i = 0; i < refused.size() && i < k_names_in_box; ++i) {
        text += '\n';
        text += base::escape_name(refused[i]);
    }
    if (refused.size() > k_names_in_box) {
        text += "\n... and " + std::to_string(refused.size() - k_names_in_box) + " more";
    }
    return text;
}

// --no-box, or KPAL_NO_BOX set to anything but "" or "0": never a box.
bool box_turned_off(const Options& options) {
    const char* variable = std::getenv("KPAL_NO_BOX");
    const std::string value = variable ? variable : "";
    return options.no_box || (!value.empty() && value != "0");
}

// The exit code of the run, after the box for the pictures of too many colours.
int conclude(const Options& options, const std::vector<FileResult>& results) {
    std::vector<std::string> refused;
    bool all_written = true;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (results[i].outcome != Outcome::written && results[i].outcome != Outcome::skipped)
            all_written = false;
        if (results[i].outcome == Outcome::too_many_colours) refused.push_back(options.files[i]);
    }
    if (!refused.empty() && !box_turned_off(options) && !platform::started_from_console()) {
        platform::show_message_box("Error", options.files.size() == 1
                                                ? std::string(k_too_many_colours_text)
                                                : box_text_for(refused));
    }
    return all_written ? k_exit_written : k_exit_failed;
}

// The pictures converted, with the progress line; the exit code when
// --save-palette fails, else the results.
std::optional<int> convert_pictures(Plan& plan, std::vector<FileResult>& results) {
    // Workers are all joined before the line goes.
    const auto progress = ProgressLine::start(plan.options.files.size());
    if (plan.options.shared) share_palette(plan);
    results = convert_all(plan.options.files, plan);
    if (plan.options.save_palette)
        return save_palette(*plan.options.save_palette, results, plan.options);
    return std::nullopt;
}

}  // namespace

// The message box is for a user who started the program from the desktop,
// where nothing else would tell them: started from a terminal, the stderr
// lines are the message. From the desktop, one picture of too many colours
// gets the box it always had; several files get one box at the end that names
// the pictures refused for it.
int run(const std::vector<std::string>& args) {
    const auto parsed = parse_options(args, platform::k_slash_help);
    if (const auto* bad = std::get_if<UsageError>(&parsed)) {
        platform::write_error_line("converter: " + base::escape_name(bad->message) + "\n");
        return k_exit_usage;
    }
    const Options& options = std::get<Options>(parsed);
    if (const auto answered = answer_without_pictures(options)) return *answered;
    // Here the options are checked and no file has been touched yet: two
    // names of one file among the inputs and outputs refuse the run.
    if (const auto clash = same_file_problem(options)) {
        platform::write_error_line("converter: " + base::escape_name(clash->message) + "\n");
        return k_exit_usage;
    }
    Plan plan{options, std::nullopt, {}};
    if (const auto unusable = read_given_palette(options, plan)) return *unusable;
    if (const auto unmade = make_out_dir(options)) return *unmade;
    std::vector<FileResult> results;
    if (const auto failed = convert_pictures(plan, results)) return *failed;
    return conclude(options, results);
}

}  // namespace converter
