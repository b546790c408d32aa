// SPDX-License-Identifier: GPL-3.0-or-later
// kpal-thumbnail INPUT OUTPUT.png SIZE: the thumbnail program that file
// managers run for KPAL files. Streams INPUT through libkpal's row decoder,
// scaling it down to fit SIZE × SIZE as the rows arrive, and writes
// OUTPUT.png: the memory is the thumbnail's and one row's, whatever size the
// file declares.
#include <charconv>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/escape.hpp"
#include "platform/command_line.hpp"
#include "platform/file.hpp"
#include "platform/file_identity.hpp"
#include "thumbnailer/draw.hpp"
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

std::string size_text(thumbnailer::Size size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

// Why no thumbnail can be made of the file, or an empty text when one can.
std::string problem_of(const thumbnailer::Drawing& drawing, const platform::InputFile& file) {
    using thumbnailer::Drawn;
    switch (drawing.status) {
        case Drawn::whole:
        case Drawn::cut_short:
            return {};
        case Drawn::not_kpal:
            return "not a KPAL file";
        case Drawn::bad_size:
            return "no picture can be made of " + size_text(drawing.declared) + " pixels";
        case Drawn::no_memory:
            return "not enough memory for a thumbnail of a " + size_text(drawing.declared) +
                   " picture";
        case Drawn::read_error:
            return file.read_error().message;
        case Drawn::decoder_error:
            break;
    }
    return std::string("cannot be read: ") + kpal_status_text(drawing.decoder_status);
}

// The line that says the output is the input under another name ("./a.kpal",
// a link to it), or an empty text.
std::string same_file_problem(const std::string& input, const std::string& output) {
    platform::RunFiles run;
    (void)run.reads(input, "the KPAL file " + input);
    const auto clash = run.writes(output, "the thumbnail " + output, 0);
    return clash ? *clash : std::string();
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
    if (const std::string clash = same_file_problem(input, output); !clash.empty()) {
        std::fprintf(stderr, "kpal-thumbnail: %s; nothing was written\n",
                     base::escape_name(clash).c_str());
        return k_exit_usage;
    }

    auto opened = platform::InputFile::open(input);
    if (!opened) return fail(input, opened.error().message);
    platform::InputFile& file = opened.value();

    const thumbnailer::Drawing drawing = thumbnailer::draw_kpal(file, box);
    if (const std::string problem = problem_of(drawing, file); !problem.empty())
        return fail(input, problem);
    if (drawing.status == thumbnailer::Drawn::cut_short) {
        // The viewer shows such a file with the missing pixels black; the
        // thumbnail shows the same picture.
        std::fprintf(stderr,
                     "kpal-thumbnail: %s: pixel data end early; the missing pixels are black\n",
                     base::escape_name(input).c_str());
    }
    const base::Status written = thumbnailer::write_thumbnail(*drawing.canvas, output);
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
