// SPDX-License-Identifier: GPL-3.0-or-later
// The floors the converter and the viewer are measured against: the least
// work that reading the same file takes.
//
//   kpal_bench_floor png FILE    libpng reads the rows into a fresh 32-bit buffer
//   kpal_bench_floor jpeg FILE   libjpeg-turbo scanlines into a fresh 32-bit buffer
//   kpal_bench_floor file FILE   the file read into memory (BMP, TGA)
//   kpal_bench_floor kpal FILE   a KPAL file expanded into a fresh W × H × 4 buffer
//
// Prints a checksum of a few bytes so that nothing can be left out.
#include <fcntl.h>
// libjpeg's header uses size_t and FILE without including their headers.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// A bare pointer and length without a destructor, so a long jump out of libpng or libjpeg has
// nothing to unwind here. The block comes from malloc or calloc and stays until the process ends;
// copying a Buffer copies the pointer, not the bytes.
struct Buffer {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// Touches one byte in 4093, which costs little beside the decoding. 4093 leaves 1 when divided by
// 4, so successive samples (0, 4093, 8186, 12279) fall on a different byte of the 4-byte pixel. An
// empty buffer sums to 0.
std::uint64_t sample_sum(const Buffer& b) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < b.size; i += 4093) sum += b.data[i];
    return sum;
}

bool read_whole(const char* path, Buffer& out) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    out.size = static_cast<std::size_t>(st.st_size);
    // malloc(0) may return null, which the final test would take for a failure; asking for at
    // least one byte lets an empty file succeed with size 0.
    out.data = static_cast<std::uint8_t*>(std::malloc(out.size ? out.size : 1));
    std::size_t done = 0;
    while (out.data && done < out.size) {
        // read may deliver less than was asked for, hence the loop. End of file or an error leaves
        // done short of size, and the function then returns false.
        const ssize_t got = ::read(fd, out.data + done, out.size - done);
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return out.data && done == out.size;
}

bool floor_png(std::FILE* f, Buffer& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // An error in a later libpng call returns here a second time with a nonzero value, so this one
    // branch cleans up for all of them. Both pointers are set before setjmp and left alone until
    // the clean-up, so they still hold after a jump.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    // The transformations from here on bring the colour types to four bytes per pixel, the layout
    // the buffer is sized for. They must be requested before png_read_update_info, which fixes the
    // row format.
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (colour & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    // Left at 16 bits, a pixel would take 8 bytes and a row would run past its w * 4 bytes.
    if (depth == 16) png_set_strip_16(png);
    png_set_bgr(png);
    // Pixels end up as B, G, R, 0xFF in memory, which a little-endian machine reads as 0xFFRRGGBB,
    // the same word floor_kpal builds for its palette.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    // Gives 7 for an Adam7 file and 1 otherwise. Each pass below goes over the rows again in the
    // same buffer, so pixels from earlier passes must stay in place.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out.size = static_cast<std::size_t>(w) * h * 4;
    out.data = static_cast<std::uint8_t*>(std::calloc(out.size, 1));
    if (!out.data) png_error(png, "out of memory");
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < h; ++y) {
            png_bytep row = out.data + static_cast<std::size_t>(y) * w * 4;
            png_read_rows(png, &row, nullptr, 1);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// mgr has to stay the first member: libjpeg knows only the jpeg_error_mgr, and the handler casts
// that pointer back to JpegError to reach jump.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg's own error_exit ends the process. A replacement must not return to the library, so it
// jumps back to floor_jpeg.
void jpeg_error_exit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

bool floor_jpeg(std::FILE* f, Buffer& out) {
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = jpeg_error_exit;
    // Set up before jpeg_create_decompress, because creation can already report an error. info
    // starts zeroed, so destroying it is valid even then.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f);
    // Reading the header fills in default decoding parameters, so the two settings below must come
    // after it and before jpeg_start_decompress.
    jpeg_read_header(&info, TRUE);
    info.dct_method = JDCT_ISLOW;
    info.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&info);
    const std::size_t stride = static_cast<std::size_t>(info.output_width) * 4;
    out.size = stride * info.output_height;
    out.data = static_cast<std::uint8_t*>(std::calloc(out.size, 1));
    if (!out.data) std::longjmp(error.jump, 1);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[16];
        // The library may return fewer than 16 rows, so the pointers are worked out again from
        // output_scanline each time. Pointers past the bottom fall back to the current row: with
        // height 20 and output_scanline 16, entries 0 to 3 point at rows 16 to 19 and the other
        // twelve at row 16, inside the buffer.
        for (int i = 0; i < 16; ++i) {
            const std::size_t y = info.output_scanline + i < info.output_height
                                      ? info.output_scanline + i
                                      : info.output_scanline;
            rows[i] = out.data + y * stride;
        }
        jpeg_read_scanlines(&info, rows, 16);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Header, palette, then run-length pairs or raw indices in pixel order
// (bottom row first), expanded into top-down 32-bit pixels.
bool floor_kpal(const Buffer& file, Buffer& out) {
    const std::uint8_t* b = file.data;
    if (file.size < 16 || std::memcmp(b, "LAPK", 4) != 0) return false;
    // Little-endian and signed: bytes FF FF give -1, which the test below rejects, so a side is at
    // most 32767.
    const int w = static_cast<std::int16_t>(b[4] | (b[5] << 8));
    const int h = static_cast<std::int16_t>(b[6] | (b[7] << 8));
    const std::size_t offset = b[9] | (b[10] << 8);
    if (w <= 0 || h <= 0 || offset > file.size) return false;
    std::uint32_t palette[256] = {};
    // Stops at the entry whose last byte would reach the pixel data. With offset 22, entries 0 and
    // 1 end at bytes 18 and 21 and are read; entry 2 would end at 24. Entries not read stay 0.
    for (std::size_t i = 0; i < 256 && 16 + 3 * i + 2 < offset; ++i) {
        const std::uint8_t* e = b + 16 + 3 * i;
        palette[i] = 0xFF000000u | (std::uint32_t{e[0]} << 16) | (std::uint32_t{e[1]} << 8) | e[2];
    }
    out.size = static_cast<std::size_t>(w) * h * 4;
    out.data = static_cast<std::uint8_t*>(std::calloc(out.size, 1));
    if (!out.data) return false;
    const std::uint8_t* p = b + offset;
    const std::uint8_t* end = b + file.size;
    const bool run_length = b[8] == 1;
    // left and colour live outside the row loop because a run may cross rows: with w = 4, a run of
    // 6 fills the bottom row and leaves 2 pixels for the row above.
    std::uint32_t left = 0;
    std::uint32_t colour = 0;
    for (int y = h - 1; y >= 0; --y) {
        auto* row = reinterpret_cast<std::uint32_t*>(out.data) + static_cast<std::size_t>(y) * w;
        if (!run_length) {
            const std::size_t n =
                end - p < w ? static_cast<std::size_t>(end - p) : static_cast<std::size_t>(w);
            for (std::size_t x = 0; x < n; ++x) row[x] = palette[p[x]];
            p += n;
            continue;
        }
        int x = 0;
        while (x < w) {
            if (left == 0) {
                // Data that ends early still counts as success, and the pixels not reached keep
                // calloc's zeros. A pair with count 0 paints nothing and the loop goes on to the
                // next pair.
                if (end - p < 2) return true;
                left = p[0];
                colour = palette[p[1]];
                p += 2;
            }
            const int n = static_cast<int>(left) < w - x ? static_cast<int>(left) : w - x;
            for (int i = 0; i < n; ++i) row[x + i] = colour;
            x += n;
            left -= static_cast<std::uint32_t>(n);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: kpal_bench_floor png|jpeg|file|kpal FILE\n", stderr);
        return 2;
    }
    const char* kind = argv[1];
    const char* path = argv[2];
    Buffer out;
    bool ok = false;
    if (std::strcmp(kind, "file") == 0 || std::strcmp(kind, "kpal") == 0) {
        Buffer file;
        ok = read_whole(path, file);
        if (ok && kind[0] == 'k') {
            ok = floor_kpal(file, out);
        } else {
            out = file;
        }
    } else {
        std::FILE* f = std::fopen(path, "rb");
        if (f) {
            ok = std::strcmp(kind, "png") == 0 ? floor_png(f, out) : floor_jpeg(f, out);
            std::fclose(f);
        }
    }
    if (!ok) {
        std::fprintf(stderr, "kpal_bench_floor: %s: cannot read\n", path);
        return 1;
    }
    std::printf("%zu %llu\n", out.size, static_cast<unsigned long long>(sample_sum(out)));
    return 0;
}
