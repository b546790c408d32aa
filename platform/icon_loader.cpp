#include "platform/icon_loader.hpp"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/byte_reader.hpp"
#include "platform/dib.hpp"
#include "platform/limits.hpp"

namespace platform {
namespace {

// The icon file layout (little-endian):
//
//   offset  size   field
//   0       2      reserved, 0
//   2       2      type, 1 for icons, 2 for cursors
//   4       2      count of images, at least 1
//   6       16×n   directory: width u8 (0 = 256), height u8 (0 = 256),
//                  colour count u8, reserved u8, planes u16, bits u16
//                  (for cursors the hot spot's x and y instead),
//                  bytes of the image u32, offset of the image u32
//
// Each image is either a DIB (info header, colour table, colour rows, AND
// mask rows) or a whole PNG file.
constexpr std::size_t k_icon_header = 6;
constexpr std::size_t k_entry_size = 16;
constexpr std::uint64_t k_max_png_pixels_per_byte = 1032 * 8;
constexpr std::uint8_t k_png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool is_png(std::span<const std::uint8_t> image) {
    return image.size() >= sizeof k_png_signature && std::memcmp(image.data(), k_png_signature, sizeof k_png_signature) == 0;
}

// Size and depth of an image as its own header gives them; used to choose
// the image. The directory's numbers stand in when the header cannot be read
// (the decode then reports what is wrong).
struct Candidate {
    std::span<const std::uint8_t> data;
    std::uint32_t offset = 0;
    std::uint64_t area = 0;
    int depth = 0;
};

Candidate measure(std::span<const std::uint8_t> image, std::uint32_t offset, unsigned dir_width, unsigned dir_height,
                  int dir_bits) {
    Candidate c{image, offset, std::uint64_t{dir_width ? dir_width : 256} * (dir_height ? dir_height : 256), dir_bits};
    if (is_png(image)) {
        // IHDR comes first: length, "IHDR", width, height, bit depth, colour type.
        ByteReader r(image);
        r.skip(16);
        const std::uint32_t w = r.u32be();
        const std::uint32_t h = r.u32be();
        const int depth = r.u8();
        const int colour_type = r.u8();
        if (!r.failed()) {
            const int channels = colour_type == 2 ? 3 : colour_type == 4 ? 2 : colour_type == 6 ? 4 : 1;
            c.area = std::uint64_t{w} * h;
            c.depth = depth * channels;
        }
        return c;
    }
    auto info = dib::read_info(image, 0, "icon image");
    if (info) {
        const std::int64_t rows = (info.value().height < 0 ? -info.value().height : info.value().height) / 2;
        if (info.value().width > 0) c.area = static_cast<std::uint64_t>(info.value().width) * static_cast<std::uint64_t>(rows);
        c.depth = info.value().bits;
    }
    return c;
}

// --- PNG images, through libpng ---------------------------------------------
//
// The functions that set a recovery point hold only trivially destructible
// locals; what has a destructor lives in decode_png_image.

struct PngInput {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
    char message[160];
};

void png_read_bytes(png_structp png, png_bytep out, std::size_t n) {
    auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
    if (n > in->size - in->position) png_error(png, "PNG data cut short");
    std::memcpy(out, in->data + in->position, n);
    in->position += n;
}

void png_fail(png_structp png, png_const_charp message) {
    auto* in = static_cast<PngInput*>(png_get_error_ptr(png));
    std::snprintf(in->message, sizeof in->message, "%s", message);
    png_longjmp(png, 1);
}

void png_ignore_warning(png_structp, png_const_charp) {}

// Reads the header and asks for 8-bit blue, green, red rows without alpha.
bool png_start(png_structp png, png_infop info, png_uint_32* width, png_uint_32* height, int* passes,
               std::size_t* row_bytes) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_uint_32 w = 0;
    png_uint_32 h = 0;
    int depth = 0;
    int colour_type = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &colour_type, nullptr, nullptr, nullptr);
    if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_bgr(png);
    *passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    *width = w;
    *height = h;
    *row_bytes = png_get_rowbytes(png, info);
    return true;
}

bool png_rows(png_structp png, std::uint8_t* row0, std::ptrdiff_t step, int height, int passes) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < height; ++y) png_read_row(png, row0 + step * y, nullptr);
    }
    return true;
}

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngReader() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

Result<Bitmap> decode_png_image(std::span<const std::uint8_t> image) {
    // The size is checked before libpng sees the data, so that no row buffer
    // of a picture the format cannot hold is ever asked for.
    ByteReader ihdr(image);
    ihdr.skip(16);
    const std::uint32_t declared_width = ihdr.u32be();
    const std::uint32_t declared_height = ihdr.u32be();
    if (!ihdr.failed() && (declared_width > k_max_dimension || declared_height > k_max_dimension)) {
        return make_error(ErrorKind::too_large, "PNG icon image size " + std::to_string(declared_width) + " x " +
                                                    std::to_string(declared_height) + " is larger than 32767 x 32767");
    }
    // Deflate packs at most about 1032 bytes into one, and a row holds at
    // least 8 pixels a byte: data shorter than that cannot hold the picture.
    if (!ihdr.failed() && std::uint64_t{declared_width} * declared_height > k_max_png_pixels_per_byte * image.size()) {
        return make_error(ErrorKind::truncated, "PNG icon image data too short for its size " +
                                                    std::to_string(declared_width) + " x " +
                                                    std::to_string(declared_height));
    }
    // libpng allocates (and clears) the whole claimed length of a text or
    // palette chunk before it finds the data cut short; a chunk before the
    // image data that runs past the end is refused first.
    for (ByteReader chunks(image.subspan(std::min(image.size(), sizeof k_png_signature)));;) {
        const std::uint32_t length = chunks.u32be();
        const std::uint32_t name = chunks.u32be();
        if (chunks.failed() || name == 0x49444154u) break;  // "IDAT": image data, read as far as they go
        if (std::uint64_t{length} + 4 > chunks.remaining()) {
            return make_error(ErrorKind::truncated, "PNG icon image chunk runs past the end of its data");
        }
        chunks.skip(std::size_t{length} + 4);
    }
    PngInput input{image.data(), image.size(), 0, {}};
    PngReader reader;
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &input, png_fail, png_ignore_warning);
    if (!reader.png) return make_error(ErrorKind::out_of_memory, "not enough memory for the PNG reader");
    reader.info = png_create_info_struct(reader.png);
    if (!reader.info) return make_error(ErrorKind::out_of_memory, "not enough memory for the PNG reader");
    png_set_read_fn(reader.png, &input, png_read_bytes);
    png_set_user_limits(reader.png, k_max_dimension, k_max_dimension);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int passes = 1;
    std::size_t row_bytes = 0;
    if (!png_start(reader.png, reader.info, &width, &height, &passes, &row_bytes)) {
        return make_error(ErrorKind::malformed, std::string("PNG icon image: ") + input.message);
    }
    auto made = Bitmap::create(static_cast<int>(width), static_cast<int>(height), PixelFormat::bgr24);
    if (!made) return made.error();
    Bitmap& bitmap = made.value();
    if (row_bytes != std::size_t{width} * 3) return make_error(ErrorKind::unsupported, "PNG icon image layout not read");
    if (!png_rows(reader.png, bitmap.row(0), bitmap.row_step(), bitmap.height(), passes)) {
        return make_error(ErrorKind::malformed, std::string("PNG icon image: ") + input.message);
    }
    bitmap.set_depth(32);  // the colour bitmap of a PNG icon has 32 bits a pixel
    return made;
}

}  // namespace

bool looks_like_icon_file(std::span<const std::uint8_t> s) {
    return s.size() >= 6 && s[0] == 0 && s[1] == 0 && (s[2] == 1 || s[2] == 2) && s[3] == 0 &&
           (s[4] | s[5]) != 0;
}

Result<Bitmap> decode_icon_file(FileData file) {
    const std::span<const std::uint8_t> bytes = file.bytes();
    ByteReader r(bytes);
    const std::uint16_t reserved = r.u16le();
    const std::uint16_t type = r.u16le();
    const std::uint16_t count = r.u16le();
    if (r.failed()) return make_error(ErrorKind::truncated, "icon file header cut short");
    if (reserved != 0 || (type != 1 && type != 2)) return make_error(ErrorKind::malformed, "not an icon file");
    const bool cursor = type == 2;
    if (count == 0) return make_error(ErrorKind::malformed, "icon file has no images");
    if (r.remaining() < std::size_t{count} * k_entry_size) {
        return make_error(ErrorKind::truncated, "icon directory of " + std::to_string(count) + " entries cut short");
    }

    // The largest image, and of equal sizes the deepest; of equal ones the first.
    Candidate best;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned dir_width = r.u8();
        const unsigned dir_height = r.u8();
        r.skip(4);  // colour count, reserved, planes
        const int dir_bits = cursor ? (r.u16le(), 0) : r.u16le();
        const std::uint32_t size = r.u32le();
        const std::uint32_t offset = r.u32le();
        std::span<const std::uint8_t> image;
        if (!sub_span(bytes, offset, size, image)) {
            return make_error(ErrorKind::malformed, "icon image " + std::to_string(i + 1) + " lies outside the file");
        }
        if (offset < k_icon_header + std::size_t{count} * k_entry_size) {
            return make_error(ErrorKind::malformed,
                              "icon image " + std::to_string(i + 1) + " starts inside the icon directory");
        }
        const Candidate c = measure(image, offset, dir_width, dir_height, dir_bits);
        if (i == 0 || c.area > best.area || (c.area == best.area && c.depth > best.depth)) best = c;
    }

    // Some writers count a PNG image's bytes short; PNG data end by themselves,
    // so they may run on to the end of the file.
    if (is_png(best.data)) return decode_png_image(bytes.subspan(best.offset));
    const dib::Place place{best.data, 0, std::nullopt, true};
    return dib::decode(std::move(file), place);
}

Result<Bitmap> load_icon_file(const std::string& path) {
    auto file = read_file(path);
    if (!file) return file.error();
    return decode_icon_file(std::move(file.value()));
}

}  // namespace platform
