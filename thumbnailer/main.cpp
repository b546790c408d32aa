// kpal-thumbnail INPUT OUTPUT.png SIZE: the thumbnail program that file
// managers run for KPAL files. Decodes INPUT with the viewer's reader, scales
// it down to fit SIZE × SIZE and writes OUTPUT.png.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "format/reader.hpp"
#include "platform/file.hpp"
#include "thumbnailer/thumbnail.hpp"

namespace {

constexpr int k_exit_written = 0;  // the thumbnail was written
constexpr int k_exit_failed = 1;   // the picture could not be read or the thumbnail not written
constexpr int k_exit_usage = 2;    // the command line is wrong

constexpr const char* k_usage =
    "usage: kpal-thumbnail INPUT.kpal OUTPUT.png SIZE\n"
    "Writes the KPAL picture INPUT, scaled down to fit SIZE x SIZE pixels, as the PNG file OUTPUT.\n";

int fail(const std::string& path, const std::string& reason) {
    std::fprintf(stderr, "kpal-thumbnail: %s: %s\n", path.c_str(), reason.c_str());
    return k_exit_failed;
}

// A box size: a whole number of pixels from 1 up, nothing after it.
bool parse_size(std::string_view text, int& size) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, size);
    return error == std::errc{} && stop == end && size >= 1;
}

int run(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(k_usage, stdout);
        return k_exit_written;
    }
    if (argc != 4) {
        std::fputs(k_usage, stderr);
        return k_exit_usage;
    }
    const std::string input = argv[1];
    const std::string output = argv[2];
    int box = 0;
    if (!parse_size(argv[3], box)) {
        std::fprintf(stderr, "kpal-thumbnail: SIZE must be a whole number of pixels from 1 up, not \"%s\"\n", argv[3]);
        return k_exit_usage;
    }

    auto opened = platform::InputFile::open(input);
    if (!opened) return fail(input, opened.error().message);
    platform::InputFile& file = opened.value();

    format::Picture picture;
    const format::Reading reading = format::read_kpal_file(file, picture);
    if (!reading.problem.empty()) return fail(input, reading.problem);
    switch (reading.status) {
        case format::ReadStatus::ok:
            break;
        case format::ReadStatus::not_enough_data:
            // The viewer shows such a file with the missing pixels black; the
            // thumbnail shows the same picture.
            std::fprintf(stderr, "kpal-thumbnail: %s: pixel data end early; the missing pixels are black\n",
                         input.c_str());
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
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("kpal-thumbnail: out of memory\n", stderr);
        return k_exit_failed;
    }
}
