// SPDX-License-Identifier: GPL-3.0-or-later
// kpal-thumbnail INPUT OUTPUT.png SIZE: the thumbnail program that file
// managers run for KPAL files. Decodes INPUT with the viewer's reader, scales
// it down to fit SIZE × SIZE and writes OUTPUT.png.
#include <charconv>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/escape.hpp"
#include "format-cpp/reader.hpp"
#include "platform/command_line.hpp"
#include "platform/file.hpp"
#include "thumbnailer/thumbnail.hpp"

namespace {

constexpr int k_exit_written = 0;  // the thumbnail was written
constexpr int k_exit_failed = 1;   // the picture could not be read or the thumbnail not written
constexpr int k_exit_usage = 2;    // the command line is wrong

constexpr const char* k_usage =
    "usage: kpal-thumbnail [--help] [--version] [--] INPUT.kpal OUTPUT.png SIZE\n"
    "Writes the KPAL picture INPUT, scaled down to fit SIZE x SIZE pixels, as the PNG file "
    "OUTPUT.\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "  --         end of options: the arguments after it are INPUT, OUTPUT and SIZE\n";

int fail(const std::string& path, const std::string& reason) {
    std::fprintf(stderr, "kpal-thumbnail: %s: %s\n", base::escape_name(path).c_str(),
                 reason.c_str());
    return k_exit_failed;
}

// A box size: a whole number of pixels from 1 up, nothing after it.
bool parse_size(std::string_view text, int& size) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, size);
    return error == std::errc{} && stop == end && size >= 1;
}

int run(const std::vector<std::string>& args) {
    const platform::CommandLine line = platform::scan_options(args);
    // "-h" alone has always meant help here.
    if (line.help || (args.size() == 1 && args[0] == "-h")) {
        std::fputs(k_usage, stdout);
        return k_exit_written;
    }
    if (line.version) {
        std::printf("kpal-thumbnail (kpal) %s\n", platform::k_version);
        return k_exit_written;
    }
    if (line.files.size() != 3) {
        std::fputs(k_usage, stderr);
        return k_exit_usage;
    }
    const std::string& input = line.files[0];
    const std::string& output = line.files[1];
    int box = 0;
    if (!parse_size(line.files[2], box)) {
        std::fprintf(
            stderr, "kpal-thumbnail: SIZE must be a whole number of pixels from 1 up, not \"%s\"\n",
            base::escape_name(line.files[2]).c_str());
        return k_exit_usage;
    }

    auto opened = platform::InputFile::open(input);
    if (!opened) return fail(input, opened.error().message);
    platform::InputFile& file = opened.value();

    format::Picture picture;
    const format::Reading reading = format::read_kpal_file(file, picture);
    if (reading.read_error) return fail(input, file.read_error().message);
    if (!reading.problem.empty()) return fail(input, reading.problem);
    switch (reading.status) {
        case format::ReadStatus::ok:
            break;
        case format::ReadStatus::not_enough_data:
            // The viewer shows such a file with the missing pixels black; the
            // thumbnail shows the same picture.
            std::fprintf(stderr,
                         "kpal-thumbnail: %s: pixel data end early; the missing pixels are black\n",
                         base::escape_name(input).c_str());
            break;
        case format::ReadStatus::not_kpal:
            return fail(input, "not a KPAL file");
        case format::ReadStatus::bad_size:
        case format::ReadStatus::out_of_memory:
            return k_exit_failed;  // said above
    }

    const thumbnailer::Size size = thumbnailer::fit_size(picture.width, picture.height, box);
    const base::Status written = thumbnailer::write_thumbnail(picture.view(), size, output);
    if (!written) return fail(output, written.error().message);
    return k_exit_written;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(platform::arguments(argc, argv));
    } catch (const std::bad_alloc&) {
        std::fputs("kpal-thumbnail: out of memory\n", stderr);
        return k_exit_failed;
    }
}
