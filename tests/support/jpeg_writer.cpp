// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/jpeg_writer.hpp"

// libjpeg's header uses size_t and FILE without including their headers.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>

namespace testing_support {
namespace {

// Encodes pictures to JPEG and decodes them back through libjpeg, and edits finished files marker
// by marker. The setjmp recovery points sit in helper functions, while write_jpeg and
// read_jpeg_rgb own the libjpeg structs and the vectors; an error makes the helper return false,
// and its caller still destroys the struct. The casts from err to Errors work because pub is the
// first member. with_repeated_last_scan needs no libjpeg: it copies the byte range that scans_of
// finds last.
struct Errors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg requires that this handler does not return, and its default one ends the process. The
// jump lands in the helper that called setjmp last, so that helper must still be running.
[[noreturn]] void error_exit(j_common_ptr record) {
    std::longjmp(reinterpret_cast<Errors*>(record->err)->jump, 1);
}
void quiet(j_common_ptr) {}

// The recovery point's frames hold nothing with a destructor.
bool compress(const JpegPicture& p, jpeg_compress_struct& c, unsigned char** out,
              unsigned long* size) {
    // Set before jpeg_create_compress, since that call can already raise an error.
    if (setjmp(reinterpret_cast<Errors*>(c.err)->jump)) return false;
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, out, size);
    c.image_width = static_cast<JDIMENSION>(p.width);
    c.image_height = static_cast<JDIMENSION>(p.height);
    c.input_components = samples_of(p.kind);
    switch (p.kind) {
        case JpegKind::grey:
            c.in_color_space = JCS_GRAYSCALE;
            break;
        case JpegKind::cmyk:
        case JpegKind::ycck:
            c.in_color_space = JCS_CMYK;
            break;
        case JpegKind::two_channel:
            c.in_color_space = JCS_UNKNOWN;
            break;
        default:
            c.in_color_space = JCS_RGB;
            break;
    }
    // Chooses the stored colour space from in_color_space, so the input fields come first; it also
    // resets the coding parameters, so the choices below must follow it.
    jpeg_set_defaults(&c);
    // The defaults would store RGB input as YCbCr and CMYK input as CMYK; these two kinds need
    // another stored form.
    if (p.kind == JpegKind::rgb) jpeg_set_colorspace(&c, JCS_RGB);
    if (p.kind == JpegKind::ycck) jpeg_set_colorspace(&c, JCS_YCCK);
    jpeg_set_quality(&c, p.quality, TRUE);
    // YCCK also gets 2 × 2 sampling factors by default, so all kinds but ycbcr are set back to 1 ×
    // 1 here.
    if (!p.subsample || p.kind != JpegKind::ycbcr) {
        for (int i = 0; i < c.num_components; ++i)
            c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    }
    // The scan script depends on the component count and stored colour space, so both must be
    // final by now.
    if (p.progressive) jpeg_simple_progression(&c);
    c.arith_code = p.arithmetic ? TRUE : FALSE;
    c.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&c, TRUE);
    // One byte a sample: a cmyk row 5 pixels wide takes 20 bytes, so row 2 starts at byte 40.
    const std::size_t stride = static_cast<std::size_t>(p.width) * samples_of(p.kind);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(p.samples.data() + c.next_scanline * stride);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    return true;
}

bool start(const Bytes& file, jpeg_decompress_struct& d) {
    if (setjmp(reinterpret_cast<Errors*>(d.err)->jump)) return false;
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    // Output settings go between jpeg_read_header, which fills in defaults, and
    // jpeg_start_decompress, which fixes the output size.
    d.dct_method = JDCT_ISLOW;
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    return true;
}

// Sets its own recovery point because the one in start ended when start returned. rgb must already
// hold output_width × output_height × 3 bytes.
bool read_rows(jpeg_decompress_struct& d, std::uint8_t* rgb) {
    if (setjmp(reinterpret_cast<Errors*>(d.err)->jump)) return false;
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = rgb + static_cast<std::size_t>(d.output_scanline) * d.output_width * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    return true;
}

}  // namespace

Bytes write_jpeg(const JpegPicture& p) {
    // Keeps compress from reading past the samples: a 2 × 3 ycbcr picture must bring exactly 18.
    if (p.samples.size() != static_cast<std::size_t>(p.width) * p.height * samples_of(p.kind))
        return {};
    // Zeroed so that jpeg_destroy_compress finds a null memory manager, and does nothing, if
    // creation failed early.
    jpeg_compress_struct c{};
    Errors errors{};
    c.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = error_exit;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const bool ok = compress(p, c, &out, &size);
    jpeg_destroy_compress(&c);
    Bytes file;
    if (ok && out) file.assign(out, out + size);
    std::free(out);
    return file;
}

bool read_jpeg_rgb(const Bytes& file, int& width, int& height, std::vector<std::uint8_t>& rgb) {
    jpeg_decompress_struct d{};
    Errors errors{};
    d.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = error_exit;
    // Warnings about damaged data would otherwise be printed to stderr; decoding goes on after
    // them.
    errors.pub.output_message = quiet;
    bool ok = start(file, d);
    if (ok) {
        width = static_cast<int>(d.output_width);
        height = static_cast<int>(d.output_height);
        // Sized between the two helpers, once start has set the output dimensions. If read_rows
        // then fails, width, height and rgb keep their new values.
        rgb.assign(std::size_t{d.output_width} * d.output_height * 3, 0);
        ok = read_rows(d, rgb.data());
    }
    jpeg_destroy_decompress(&d);
    return ok;
}

int samples_of(JpegKind kind) {
    switch (kind) {
        case JpegKind::grey:
            return 1;
        case JpegKind::two_channel:
            return 2;
        case JpegKind::cmyk:
        case JpegKind::ycck:
            return 4;
        default:
            return 3;
    }
}

std::vector<std::pair<std::size_t, std::size_t>> scans_of(const Bytes& file) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    // Starts at 2 to pass the start-of-image marker.
    for (std::size_t i = 2; i + 1 < file.size(); ++i) {
        if (file[i] != 0xFF || file[i + 1] != 0xDA) continue;
        std::size_t end = i + 2;
        // FF 00 is a stuffed data byte and FF D0 to FF D7 are restart markers, so neither ends a
        // scan. In FF DA 12 FF 00 34 FF D0 56 FF D9 the scan ends at FF D9, giving [0, 9) relative
        // to its start.
        while (end + 1 < file.size() && !(file[end] == 0xFF && file[end + 1] != 0x00 &&
                                          (file[end + 1] < 0xD0 || file[end + 1] > 0xD7)))
            ++end;
        out.emplace_back(i, end);
        // The loop's ++i then lands on end, so a scan that follows directly is found too.
        i = end - 1;
    }
    return out;
}

Bytes with_repeated_last_scan(const Bytes& file, std::size_t copies) {
    const auto scans = scans_of(file);
    if (scans.empty()) return file;
    const auto [begin, end] = scans.back();
    const auto at = [&](std::size_t i) { return file.begin() + static_cast<std::ptrdiff_t>(i); };
    Bytes out(file.begin(), at(end));
    // The copies go before whatever follows the last scan. With a scan at [600, 900) in a file of
    // 902 bytes, 2 copies give 900 + 600 + 2 = 1502 bytes.
    for (std::size_t i = 0; i < copies; ++i) out.insert(out.end(), at(begin), at(end));
    out.insert(out.end(), at(end), file.end());
    return out;
}

}  // namespace testing_support
