// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer's rebuild of a picture, without the window: the same reading
// code into the same picture memory (one index byte a pixel), then the colours
// of the part a 500 × 500 window shows, as the first repaint makes them.
//
//   kpal_bench_viewer FILE.kpal
#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/indexed_picture.hpp"
#include "format-cpp/reader.hpp"
#include "platform/file.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: kpal_bench_viewer FILE.kpal\n", stderr);
        return 2;
    }
    auto opened = platform::InputFile::open(argv[1]);
    if (!opened) {
        std::fprintf(stderr, "kpal_bench_viewer: %s: %s\n", argv[1],
                     opened.error().message.c_str());
        return 1;
    }
    format::Picture picture;
    if (format::read_kpal_file(opened.value(), picture).status != format::ReadStatus::ok) {
        std::fprintf(stderr, "kpal_bench_viewer: %s: not a complete KPAL file\n", argv[1]);
        return 1;
    }
    const int w = std::min(picture.width, 500);
    const int h = std::min(picture.height, 500);
    std::vector<std::uint32_t> visible(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    const base::IndexedPicture view = picture.view();
    base::fill_argb_block(view, base::argb_colours(view.palette), 0, 0, w, h, visible.data(),
                          static_cast<std::size_t>(w));
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < visible.size(); i += 97) sum += visible[i];
    std::printf("%llu\n", static_cast<unsigned long long>(sum));
    return 0;
}
