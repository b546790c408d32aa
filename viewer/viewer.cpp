// SPDX-License-Identifier: GPL-3.0-or-later
#include "viewer/viewer.hpp"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/escape.hpp"
#include "base/spelling.hpp"
#include "format-cpp/reader.hpp"
#include "platform/command_line.hpp"
#include "platform/file.hpp"
#include "platform/message_box.hpp"
#include "platform/window.hpp"

namespace viewer {
namespace {

constexpr const char* k_usage =
    "usage: viewer [--help] [--version] [--] FILE.kpal\n"
    "Shows the picture of the KPAL file FILE.kpal in a window.\n"
    "  -h, --help     show this text and exit\n"
    "  -V, --version  show the version and exit\n"
    "  --             end of options: the argument after it is the file\n";

constexpr std::string_view k_option_names[] = {"--help", "-h", "--version", "-V"};

// What the command line asks for: the help, the version, the files; or the
// one line of a usage error. "--" ends the options; before it an argument
// that starts with a dash (and is more than the dash) is one of the options
// or a usage error; on Windows "/?" is the help.
struct Line {
    bool help = false;
    bool version = false;
    std::vector<std::string> files;
    std::string error;
};

Line read_line(const std::vector<std::string>& args) {
    Line line;
    bool ended = false;
    for (const std::string& a : args) {
        if (ended || a.size() < 2 || (a[0] != '-' && !(platform::k_slash_help && a == "/?"))) {
            line.files.push_back(a);
        } else if (a == "--") {
            ended = true;
        } else if (a == "--help" || a == "-h" || a == "/?") {
            line.help = true;
        } else if (a == "--version" || a == "-V") {
            line.version = true;
        } else if (line.error.empty()) {
            line.error =
                "viewer: " + base::escape_name(base::unknown_option_text(a, k_option_names)) + "\n";
        }
    }
    return line;
}

constexpr base::Rgb k_face_grey = 0xF0F0F0;  // the classic 3D face colour, RGB 240, 240, 240

int fail(const std::string& context, const std::string& reason) {
    std::fputs((context + ": " + reason + "\n").c_str(), stderr);
    return k_exit_failed;
}

// Reads the file and shows its picture; `context` starts each line.
int show_file(const std::string& path, const std::string& context) {
    auto opened = platform::InputFile::open(path);
    if (!opened) return fail(context, opened.error().message);
    platform::InputFile& file = opened.value();

    // The picture is declared after the file, so it is freed first and the
    // file closed last, once the window is gone.
    format::Picture picture;
    const format::Reading reading = format::read_kpal_file(file, picture);
    if (reading.read_error) return fail(context, file.read_error().message);
    if (!reading.problem.empty()) return fail(context, reading.problem);

    switch (reading.status) {
        case format::ReadStatus::not_kpal:
            file = platform::InputFile{};  // closed before the box appears
            platform::message_box("Fehler", "Kein richtiges KPAL-File.", context);
            return k_exit_failed;
        case format::ReadStatus::bad_size:
        case format::ReadStatus::out_of_memory:
            return k_exit_failed;  // said above
        case format::ReadStatus::not_enough_data:
            // The pixels decoded so far are shown; the rest stay black.
            platform::message_box("Error", "Not enough data!", context);
            break;
        case format::ReadStatus::ok:
            break;
    }

    const platform::WindowLook look{"Viewer", 500, 500, k_face_grey};
    if (base::Status shown = platform::show_picture(picture.view(), look); !shown) {
        return fail(context, shown.error().message);
    }
    return k_exit_shown;
}

}  // namespace

int run(const std::vector<std::string>& args) {
    const Line line = read_line(args);
    if (!line.error.empty()) {
        std::fputs(line.error.c_str(), stderr);
        return k_exit_usage;
    }
    if (line.help) {
        std::fputs(k_usage, stdout);
        return k_exit_shown;
    }
    if (line.version) {
        std::printf("viewer (kpal) %s\n", platform::k_version);
        return k_exit_shown;
    }
    // Only the first file is shown; an empty name alone is no file named.
    const auto named = [](const std::string& f) { return !f.empty(); };
    if (std::none_of(line.files.begin(), line.files.end(), named)) {
        std::fputs(k_usage, stderr);
        return k_exit_usage;
    }
    const std::string path = line.files.front();
    const std::string context = "viewer: " + base::escape_name(path);
    // Made now, while there is memory to make it: memory that runs out later
    // is said of the file too.
    const std::string out_of_memory = context + ": out of memory\n";
    try {
        return show_file(path, context);
    } catch (const std::bad_alloc&) {
        std::fputs(out_of_memory.c_str(), stderr);
        return k_exit_failed;
    }
}

}  // namespace viewer
