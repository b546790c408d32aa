// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/reference.hpp"

// libjpeg's header uses size_t and FILE without including their headers.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <memory>

namespace bench {

// Builds a complete KPAL file in memory, and decodes JPEG files to packed colours through libjpeg.
// The encoder numbers colours by first appearance from the bottom row up, codes the indices as
// run-length pairs, and keeps the raw indices only if the pairs are longer; a 257th colour ends it
// with an empty result. The IndexedPicture overload merely supplies the rows. decode_jpeg owns the
// file handle and passes it to decode_rows, where a fatal libjpeg error returns by a long jump.
std::vector<std::uint8_t> reference_kpal(int width, int height, const RowSource& rows) {
    std::vector<Rgb> palette;
    std::vector<std::uint8_t> indices;
    indices.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    std::vector<Rgb> row(static_cast<std::size_t>(width));
    for (int y = height - 1; y >= 0; --y) {
        rows(y, row.data());
        for (int x = 0; x < width; ++x) {
            std::size_t i = 0;
            while (i < palette.size() && palette[i] != row[x]) ++i;
            if (i == palette.size()) {
                if (palette.size() == 256) return {};
                palette.push_back(row[x]);
            }
            indices.push_back(static_cast<std::uint8_t>(i));
        }
    }

    std::vector<std::uint8_t> pairs;
    std::size_t p = 0;
    while (p < indices.size()) {
        std::size_t count = 1;
        // A run of 300 equal pixels becomes two pairs, with counts 254 and 46.
        while (p + count < indices.size() && count < 254 && indices[p + count] == indices[p])
            ++count;
        pairs.push_back(static_cast<std::uint8_t>(count));
        pairs.push_back(indices[p]);
        p += count;
    }
    // A tie goes to the pairs: four pixels in two runs take four bytes either way and are stored
    // as run-length.
    const bool run_length = pairs.size() <= indices.size();
    const std::vector<std::uint8_t>& data = run_length ? pairs : indices;

    std::vector<std::uint8_t> file = {'L', 'A', 'P', 'K'};
    // Writes the low byte first: 320 in two bytes is 64, then 1.
    auto put = [&file](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) file.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    put(static_cast<std::uint64_t>(width), 2);
    put(static_cast<std::uint64_t>(height), 2);
    put(run_length ? 1 : 0, 1);
    put(16 + 3 * palette.size(), 2);
    put(data.size(), 4);
    // A full palette of 256 does not fit in one byte and is written as 0.
    put(palette.size() % 256, 1);
    for (Rgb c : palette) {
        file.push_back(static_cast<std::uint8_t>(c));
        file.push_back(static_cast<std::uint8_t>(c >> 8));
        file.push_back(static_cast<std::uint8_t>(c >> 16));
    }
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

std::vector<std::uint8_t> reference_kpal(const IndexedPicture& picture) {
    return reference_kpal(picture.width(), picture.height(),
                          [&](int y, Rgb* out) { picture.colour_row(y, out); });
}

namespace {

// mgr must stay the first member, because error_exit casts libjpeg's pointer to it back to the
// whole struct.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg does not expect this handler to return, and its default one ends the process.
void error_exit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// The set-jump frame holds only trivially destructible locals; the pixels go
// into memory the caller owns once the size is known.
bool decode_rows(std::FILE* f, int* width, int* height, std::vector<Rgb>* pixels) {
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = error_exit;
    JSAMPARRAY row = nullptr;
    // Has to be set before the first libjpeg call that can fail. info starts zeroed, so destroying
    // it works even if creation failed.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f);
    jpeg_read_header(&info, TRUE);
    // Reading the header sets the defaults, so choices made before it would be lost, and after the
    // start they come too late.
    info.dct_method = JDCT_ISLOW;
    if (info.jpeg_color_space == JCS_GRAYSCALE) info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    *width = static_cast<int>(info.output_width);
    *height = static_cast<int>(info.output_height);
    pixels->assign(static_cast<std::size_t>(*width) * static_cast<std::size_t>(*height), 0);
    // This buffer belongs to libjpeg's image pool, so the error path has nothing of its own to
    // free.
    row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                    info.output_width * 3, 1);
    while (info.output_scanline < info.output_height) {
        // Taken before the read, which advances output_scanline.
        const std::size_t y = info.output_scanline;
        jpeg_read_scanlines(&info, row, 1);
        Rgb* out = pixels->data() + y * static_cast<std::size_t>(*width);
        for (int x = 0; x < *width; ++x) {
            out[x] =
                Rgb{row[0][3 * x]} | (Rgb{row[0][3 * x + 1]} << 8) | (Rgb{row[0][3 * x + 2]} << 16);
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

bool decode_jpeg(const std::string& path, int& width, int& height, std::vector<Rgb>& pixels) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f || !decode_rows(f.get(), &width, &height, &pixels)) {
        std::fprintf(stderr, "bench: cannot decode %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace bench
