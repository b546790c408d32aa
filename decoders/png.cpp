// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoders/png.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/limits.hpp"
#include "decoders/library_memory.hpp"
#include "platform/memory.hpp"

namespace decoders::png {
namespace {

using base::ErrorKind;
using base::make_error;

constexpr std::array<std::uint8_t, 8> k_signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t k_idat = 0x49444154u;  // "IDAT"

// The PNG decoder's own messages; the others are libpng's texts. None names
// the file or the format: the loader adds the format's name.
namespace text {
const char* const k_image_data_crc = "image data CRC error";
const char* const k_chunk_past_end = "chunk runs past the end of the file";
const char* const k_no_memory = "not enough memory for the PNG reader";
const char* const k_cut_short = "PNG data cut short";
// How the image data went wrong: they end, or libpng found them damaged.
std::string how(bool ended, const char* reason) {
    return ended ? "image data end" : std::string("image data damaged (") + reason + ")";
}
std::string rows_missing(const std::string& how, int rows, int height) {
    return how + " after row " + std::to_string(rows) + " of " + std::to_string(height) +
           "; the rest is black";
}
std::string passes_missing(const std::string& how, int pass) {
    return how + " in pass " + std::to_string(pass) +
           " of 7 of the interlaced picture; the pixels not read are black";
}
std::string past_the_palette(int entries) {
    return "palette indices past the " + std::to_string(entries) +
           " entries of the palette; those pixels are black";
}
std::string too_short(const std::string& what, std::uint32_t width, std::uint32_t height) {
    return what + " data too short for its size " + std::to_string(width) + " x " +
           std::to_string(height);
}
}  // namespace text

// Deflate packs at most about 1032 bytes into one, and a row holds at least 8
// pixels a byte: data shorter than that cannot hold the picture.
constexpr std::uint64_t k_max_pixels_per_byte = 1032 * 8;

// The CRC-32 of PNG chunks (polynomial 0xEDB88320, reflected), continued
// from `crc` over n bytes; start with 0. Eight tables let it take eight bytes
// a step, so checking the image data costs little next to inflating it.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables make_crc_tables() {
    CrcTables t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    for (int k = 1; k < 8; ++k) {
        for (std::uint32_t n = 0; n < 256; ++n)
            t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    }
    return t;
}
constexpr CrcTables k_crc = make_crc_tables();

std::uint32_t load_le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

std::uint32_t update_crc(std::uint32_t crc, const unsigned char* p, std::size_t n) {
    crc = ~crc;
    for (; n >= 8; n -= 8, p += 8) {
        const std::uint32_t lo = load_le32(p) ^ crc;
        const std::uint32_t hi = load_le32(p + 4);
        crc = k_crc[7][lo & 0xFF] ^ k_crc[6][(lo >> 8) & 0xFF] ^ k_crc[5][(lo >> 16) & 0xFF] ^
              k_crc[4][lo >> 24] ^ k_crc[3][hi & 0xFF] ^ k_crc[2][(hi >> 8) & 0xFF] ^
              k_crc[1][(hi >> 16) & 0xFF] ^ k_crc[0][hi >> 24];
    }
    for (; n > 0; --n, ++p) crc = k_crc[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

enum class ChunkScan { fine, image_data_damaged, header_chunk_past_end };

// libpng reads through this record, from PNG data in memory or from the
// file, and takes its memory through it; its error text is kept here for the
// message. Plain data, so it may be reached from set-jump frames.
struct Input {
    const std::uint8_t* data;  // the data in memory, or
    ByteSource* file;          // the file, read in blocks
    std::uint64_t size;
    std::uint64_t position;
    // A request of libpng's for memory failed: whatever libpng made of it
    // (an error about the image data, a chunk skipped), the read is not whole.
    bool allocation_failed;
    char message[160];
};

// Copies up to n bytes from the position on; how many.
std::size_t read_input(Input& in, std::uint8_t* out, std::size_t n) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(n, in.size - in.position));
    std::size_t got = wanted;
    if (in.file) {
        got = in.file->read(out, wanted);
    } else if (wanted > 0) {
        std::memcpy(out, in.data + in.position, wanted);
    }
    in.position += got;
    return got;
}

bool seek_input(Input& in, std::uint64_t position) {
    in.position = std::min(position, in.size);
    return !in.file || in.file->seek(in.position);
}

constexpr std::size_t k_block_size = std::size_t{1} << 16;

// Two kinds of damage are looked for before libpng starts, walking the chunks
// after the signature to the end of the image data:
// - a chunk before the image data whose length runs past the end of the data:
//   libpng would allocate (and clear) the whole claimed length, up to 2 GiB,
//   before finding the data cut short;
// - an IDAT chunk whose checksum is wrong, damage that libpng finds only once
//   the rows are read, often after the last one.
// A chunk of image data cut short by the end of the data ends the walk;
// libpng then decodes what is there.
ChunkScan scan_chunks(Input& in) {
    std::vector<std::uint8_t> block(k_block_size);
    seek_input(in, k_signature.size());
    bool seen_idat = false;
    for (;;) {
        std::array<std::uint8_t, 8> head{};
        if (read_input(in, head.data(), head.size()) != head.size()) return ChunkScan::fine;
        base::ByteReader fields(head);
        const std::uint32_t length = fields.u32be();
        const std::uint32_t name = fields.u32be();
        const bool idat = name == k_idat;
        if (length > PNG_UINT_31_MAX) return ChunkScan::fine;  // libpng refuses it itself
        if (!idat && seen_idat) return ChunkScan::fine;        // past the image data
        const std::uint64_t remaining = in.size - in.position;
        if (!idat) {
            if (std::uint64_t{length} + 4 > remaining) return ChunkScan::header_chunk_past_end;
            if (!seek_input(in, in.position + length + 4)) return ChunkScan::fine;
            continue;
        }
        seen_idat = true;
        if (std::uint64_t{length} + 4 > remaining)
            return ChunkScan::fine;  // cut short: read as far as it goes
        std::uint32_t crc = update_crc(0, head.data() + 4, 4);
        for (std::size_t left = length; left > 0;) {
            const std::size_t n = read_input(in, block.data(), std::min(left, block.size()));
            if (n == 0) return ChunkScan::fine;
            crc = update_crc(crc, block.data(), n);
            left -= n;
        }
        std::array<std::uint8_t, 4> stored{};
        if (read_input(in, stored.data(), stored.size()) != stored.size()) return ChunkScan::fine;
        if (base::ByteReader(stored).u32be() != crc) return ChunkScan::image_data_damaged;
    }
}

void read_bytes(png_structp png, png_bytep out, std::size_t n) {
    auto* in = static_cast<Input*>(png_get_io_ptr(png));
    if (read_input(*in, out, n) != n) png_error(png, "PNG data cut short");
}

// libpng's own handlers print to stderr; the converter reports failures in
// one line of its own, so errors only return to the recovery point and
// warnings (a bad ancillary chunk, which libpng skips) are dropped.
[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto* in = static_cast<Input*>(png_get_error_ptr(png));
    std::snprintf(in->message, sizeof in->message, "%s", message ? message : "damaged file");
    png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

png_voidp allocate_for_libpng(png_structp png, png_alloc_size_t size) {
    void* p = library_memory::allocate(size);
    if (!p) static_cast<Input*>(png_get_mem_ptr(png))->allocation_failed = true;
    return p;
}
void release_for_libpng(png_structp, png_voidp p) { library_memory::release(p); }

// A libpng reader over `input`, with the handlers above; nullptr when there
// is no memory for it.
png_structp create_reader(Input& input) {
    return png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &input, on_error, on_warning, &input,
                                    allocate_for_libpng, release_for_libpng);
}

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bit_depth = 0;
    int colour_type = 0;
    int interlace = 0;
};

// The recovery points live in the frames below, which hold nothing with a
// destructor; the owners of the libpng structures live in the Reader.

// Reads the chunks up to the image data. False when libpng raised an error.
bool read_header(png_structp png, png_infop info, Header& header) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_get_IHDR(png, info, &header.width, &header.height, &header.bit_depth, &header.colour_type,
                 &header.interlace, nullptr, nullptr);
    return true;
}

// Adam7: where each pass's pixels lie in the picture.
struct Pass {
    int x0, y0, dx, dy;
};
constexpr std::array<Pass, 7> k_adam7 = {{{0, 0, 8, 8},
                                          {4, 0, 8, 8},
                                          {0, 4, 4, 8},
                                          {2, 0, 4, 4},
                                          {0, 2, 2, 4},
                                          {1, 0, 2, 2},
                                          {0, 1, 1, 2}}};

int pass_size(int size, int start, int step) {
    return size > start ? (size - start + step - 1) / step : 0;
}

// How the samples come out of libpng: palette entries, grey levels (both as
// one byte a pixel, indices into a colour table) or blue, green, red.
enum class Samples { palette, grey, colour };

Samples samples_of(const Header& header) {
    if (header.colour_type == PNG_COLOR_TYPE_PALETTE) return Samples::palette;
    if (header.colour_type == PNG_COLOR_TYPE_GRAY ||
        header.colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
        return Samples::grey;
    }
    return Samples::colour;
}

// Asks for one byte a pixel for palette and grey pictures (samples of 1, 2
// and 4 bits unpacked, 16 bits cut to their top 8) and 8-bit blue, green, red
// for the rest; alpha is dropped. Interlaced rows come pass by pass, each
// pass's pixels side by side. No gamma, background or transparency handling.
void request_transformations(png_structp png, const Header& header) {
    if (header.bit_depth < 8) png_set_packing(png);
    png_set_strip_alpha(png);
    if (header.bit_depth == 16) png_set_strip_16(png);
    if (samples_of(header) == Samples::colour) png_set_bgr(png);
}

// With a colour for transparent pixels, a picture whose transparency a
// colour table cannot carry (an alpha channel, or a colour key of RGB or
// 16-bit grey) comes as 16-bit blue, green, red, alpha, so that alpha 0 is
// told exactly; its other pixels take the top 8 bits, as png_set_strip_16
// gives them.
bool needs_alpha_rows(png_structp png, png_infop info, const Header& header,
                      std::optional<base::Rgb> transparent) {
    if (!transparent || header.colour_type == PNG_COLOR_TYPE_PALETTE) return false;
    if (header.colour_type & PNG_COLOR_MASK_ALPHA) return true;
    if (!png_get_valid(png, info, PNG_INFO_tRNS)) return false;
    return header.colour_type != PNG_COLOR_TYPE_GRAY || header.bit_depth == 16;
}

void request_alpha_rows(png_structp png) {
    // Only pictures with an alpha channel or a colour key come here, so every
    // row has alpha after the key is expanded into it.
    png_set_expand(png);  // low grey to 8 bits, a colour key to alpha
    png_set_expand_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
}

// The colour key of a picture, as 16-bit blue, green, red samples.
struct Key16 {
    bool given = false;
    std::array<std::uint16_t, 3> bgr{};
};

Key16 key_of(png_structp png, png_infop info, const Header& header) {
    Key16 key;
    png_color_16p colour = nullptr;
    if (png_get_tRNS(png, info, nullptr, nullptr, &colour) == 0 || !colour) return key;
    // Samples of 8 bits become 16 by repetition (v × 257), as png_set_expand_16 makes them.
    const unsigned scale = header.bit_depth == 16 ? 1 : 257;
    key.given = true;
    if (header.colour_type == PNG_COLOR_TYPE_GRAY) {
        const auto g = static_cast<std::uint16_t>(colour->gray * scale);
        key.bgr = {g, g, g};
    } else {
        key.bgr = {static_cast<std::uint16_t>(colour->blue * scale),
                   static_cast<std::uint16_t>(colour->green * scale),
                   static_cast<std::uint16_t>(colour->red * scale)};
    }
    return key;
}

// 16-bit blue, green, red (big-endian samples), with alpha when `alpha`, to
// 8-bit blue, green, red: alpha 0, or the colour key, gives the transparent
// colour.
void narrow_alpha_row(const std::uint8_t* in, std::uint8_t* out, int pixels, bool alpha,
                      const Key16& key, base::Rgb transparent) {
    const int step = alpha ? 8 : 6;
    const auto sample = [](const std::uint8_t* p) {
        return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
    };
    for (int i = 0; i < pixels; ++i, in += step, out += 3) {
        const bool clear = alpha ? (in[6] == 0 && in[7] == 0)
                                 : key.given && sample(in) == key.bgr[0] &&
                                       sample(in + 2) == key.bgr[1] && sample(in + 4) == key.bgr[2];
        if (clear) {
            base::put_rgb(out, transparent);
        } else {
            out[0] = in[0];
            out[1] = in[2];
            out[2] = in[4];
        }
    }
}

// The rows' layout; for palette and grey pictures the colours of the bytes.
// Palette entries the file does not define are black, as libpng's own
// expansion makes them.
RowLayout layout_of(png_structp png, png_infop info, const Header& header,
                    std::optional<base::Rgb> transparent) {
    RowLayout layout;
    layout.width = static_cast<int>(header.width);
    layout.height = static_cast<int>(header.height);
    layout.format = base::PixelFormat::indexed8;
    if (needs_alpha_rows(png, info, header, transparent)) {
        layout.format = base::PixelFormat::bgr24;
        return layout;
    }
    png_bytep alphas = nullptr;
    int alpha_count = 0;
    png_color_16p key = nullptr;
    const bool keyed = transparent && png_get_tRNS(png, info, &alphas, &alpha_count, &key) != 0;
    switch (samples_of(header)) {
        case Samples::palette: {
            png_colorp entries = nullptr;
            int count = 0;
            if (png_get_PLTE(png, info, &entries, &count) != 0 && entries) {
                for (int i = 0; i < count && i < 256; ++i) {
                    layout.colour_table[static_cast<std::size_t>(i)] =
                        base::rgb(entries[i].red, entries[i].green, entries[i].blue);
                }
                layout.file_table = {std::min(count, 256), layout.colour_table};
            }
            // Entries of alpha 0 show the colour for transparent pixels.
            for (int i = 0; keyed && alphas && i < alpha_count && i < 256; ++i) {
                if (alphas[i] == 0) layout.colour_table[static_cast<std::size_t>(i)] = *transparent;
            }
            break;
        }
        case Samples::grey: {
            // Grey levels of fewer than 8 bits are widened by bit replication.
            const int depth = std::min(header.bit_depth, 8);
            const unsigned levels = 1u << depth;
            for (unsigned v = 0; v < levels; ++v) {
                const unsigned g = v * 255u / (levels - 1);
                layout.colour_table[v] = base::rgb(g, g, g);
            }
            // The grey level of the colour key is the transparent one.
            if (keyed && key && key->gray < levels) layout.colour_table[key->gray] = *transparent;
            break;
        }
        case Samples::colour:
            layout.format = base::PixelFormat::bgr24;
            break;
    }
    return layout;
}

// What the progressive reader's callbacks work on: plain data, reached from
// the set-jump frame below.
struct Progress {
    PictureSink* sink;      // rows of a picture that is not interlaced
    base::Bitmap* picture;  // the whole of an interlaced one
    int width;
    int height;
    int pixel_bytes;
    std::size_t row_bytes;  // of a whole row, as libpng gives it
    bool interlaced;
    std::uint64_t rows_expected;  // rows of every pass
    std::uint64_t rows_seen;
    int rows_of_image;  // rows handed over in full (not interlaced)
    int pass;           // of the last row read
    Header header;
    bool alpha_rows;             // 16-bit rows with alpha, narrowed as they come
    base::Rgb transparent;       // what alpha 0 becomes in them
    Key16 key;                   // the colour key, when libpng keeps it apart
    std::size_t read_row_bytes;  // of a whole row as libpng gives it
    std::uint8_t* narrowed;      // one narrowed row
    int defined;                 // palette entries the file defines; 256 for other pictures
    int max_index;               // the largest palette index among the rows
};

// Notes the largest palette index among the first `pixels` bytes of a row.
void note_indices(Progress& p, const std::uint8_t* row, int pixels) {
    if (p.defined >= 256 || pixels <= 0) return;
    p.max_index = std::max<int>(p.max_index, *std::max_element(row, row + pixels));
}

void on_info(png_structp png, png_infop info) {
    auto* p = static_cast<Progress*>(png_get_progressive_ptr(png));
    if (p->alpha_rows) {
        request_alpha_rows(png);
    } else {
        request_transformations(png, p->header);
    }
    png_read_update_info(png, info);
    if (p->alpha_rows) {
        // 16-bit blue, green, red with alpha, or without it when libpng keeps
        // the colour key apart (the key is then compared here).
        const std::size_t rgb16 = static_cast<std::size_t>(p->width) * 6;
        if (png_get_rowbytes(png, info) == rgb16) p->read_row_bytes = rgb16;
    }
    if (png_get_rowbytes(png, info) != p->read_row_bytes) png_error(png, "row layout not read");
}

// One row of one pass: straight to the sink, or its pixels to their places
// in the whole picture.
void on_row(png_structp png, png_bytep row, png_uint_32 number, int pass) {
    auto* p = static_cast<Progress*>(png_get_progressive_ptr(png));
    if (!row) return;
    const int n = static_cast<int>(number);
    if (p->alpha_rows) {
        const int pixels = !p->interlaced ? p->width
                           : pass >= 0 && pass < 7
                               ? pass_size(p->width, k_adam7[static_cast<std::size_t>(pass)].x0,
                                           k_adam7[static_cast<std::size_t>(pass)].dx)
                               : 0;
        narrow_alpha_row(row, p->narrowed, pixels,
                         p->read_row_bytes != static_cast<std::size_t>(p->width) * 6, p->key,
                         p->transparent);
        row = p->narrowed;
    }
    if (!p->interlaced) {
        if (n >= p->height) return;
        note_indices(*p, row, p->width);
        std::memcpy(p->sink->row_buffer(n), row, p->row_bytes);
        p->sink->row_done(n);
        p->rows_of_image = n + 1;
    } else if (pass >= 0 && pass < 7) {
        const Pass& a = k_adam7[static_cast<std::size_t>(pass)];
        const int y = a.y0 + n * a.dy;
        if (y >= p->height) return;
        std::uint8_t* out = p->picture->row(y);
        const int count = pass_size(p->width, a.x0, a.dx);
        note_indices(*p, row, count);
        const int b = p->pixel_bytes;
        for (int i = 0; i < count; ++i) {
            std::memcpy(out + static_cast<std::ptrdiff_t>(a.x0 + i * a.dx) * b,
                        row + static_cast<std::ptrdiff_t>(i) * b, static_cast<std::size_t>(b));
        }
    }
    p->pass = pass;
    // Nothing after the last row plays a part: back to the recovery point,
    // so that libpng neither inflates nor checks what follows.
    if (++p->rows_seen == p->rows_expected) png_longjmp(png, 1);
}

void on_end(png_structp, png_infop) {}

// Feeds the data to libpng's progressive reader, which hands each row over
// as soon as its data are in; a file is read in blocks into `block`. False when libpng raised an
// error; the rows read so far stay either way.
bool feed(png_structp png, png_infop info, Progress& progress, Input& in, png_bytep block) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_progressive_read_fn(png, &progress, on_info, on_row, on_end);
    if (!in.file) {
        png_process_data(png, info, const_cast<png_bytep>(in.data),
                         static_cast<std::size_t>(in.size));
        return true;
    }
    for (;;) {
        const std::size_t n = read_input(in, block, k_block_size);
        if (n == 0) return true;
        png_process_data(png, info, block, n);
    }
}

}  // namespace

bool sniff(std::span<const std::uint8_t> first) {
    return first.size() >= k_signature.size() &&
           std::memcmp(first.data(), k_signature.data(), k_signature.size()) == 0;
}

// The libpng structures of one progressive read, released together.
struct ProgressiveReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    explicit ProgressiveReader(Input& input) {
        png = create_reader(input);
        if (png) info = png_create_info_struct(png);
    }
    ~ProgressiveReader() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
    ProgressiveReader(const ProgressiveReader&) = delete;
    ProgressiveReader& operator=(const ProgressiveReader&) = delete;
};

// One libpng reader over PNG data in memory: the chunk walk, the header, and
// the rows.
class Reader {
  public:
    // Over PNG data in memory, or over a file open at any place, read from
    // its start; the file must stay open while the reader is used.
    explicit Reader(std::span<const std::uint8_t> data)
        : input_{data.data(), nullptr, data.size(), 0, false, {}} {}
    explicit Reader(ByteSource& file) : input_{nullptr, &file, file.size(), 0, false, {}} {}
    ~Reader() {
        if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Walks the chunks and reads the header; why the data are refused, when
    // they are, without the format's name.
    std::optional<base::Error> start() {
        switch (scan_chunks(input_)) {
            case ChunkScan::image_data_damaged:
                return make_error(ErrorKind::malformed, text::k_image_data_crc);
            case ChunkScan::header_chunk_past_end:
                return make_error(ErrorKind::truncated, text::k_chunk_past_end);
            case ChunkScan::fine:
                break;
        }
        png_ = create_reader(input_);
        if (png_) info_ = png_create_info_struct(png_);
        if (!png_ || !info_) return make_error(ErrorKind::out_of_memory, text::k_no_memory);
        png_set_read_fn(png_, &input_, read_bytes);
        if (!seek_input(input_, 0)) return input_.file->read_error();
        const bool read = read_header(png_, info_, header_);
        if (input_.allocation_failed)
            return make_error(ErrorKind::out_of_memory, text::k_no_memory);
        if (!read) return make_error(ErrorKind::malformed, input_.message);
        return std::nullopt;
    }

    int width() const { return static_cast<int>(header_.width); }
    int height() const { return static_cast<int>(header_.height); }

    // How decoding went: every row read, or where the data ended or broke.
    struct Outcome {
        bool whole = true;
        std::string missing;  // when not whole: what was not read, for a warning
        std::string colours;  // palette indices the file does not define, for a warning
    };

    // Decodes the rows into sink: rows of a picture that is not interlaced as
    // they arrive, an interlaced one whole once its passes are read. Rows the
    // data do not reach stay black; message() then says why for a libpng error.
    base::Result<Outcome> decode(PictureSink& sink, std::optional<base::Rgb> transparent = {}) {
        const RowLayout layout = layout_of(png_, info_, header_, transparent);
        Progress progress = progress_of(layout, transparent);
        progress.sink = &sink;
        std::vector<std::uint8_t> narrowed(progress.alpha_rows ? progress.row_bytes : 0);
        progress.narrowed = narrowed.data();

        // An interlaced picture is held whole at its own depth, one or three
        // bytes a pixel; libpng gives its passes one after the other.
        base::Bitmap picture;
        if (progress.interlaced) {
            auto made = platform::create_bitmap(width(), height(), layout.format);
            if (!made) return made.error();
            picture = std::move(made.value());
            picture.colour_table() = layout.colour_table;
            picture.file_table() = layout.file_table;
            progress.picture = &picture;
        } else if (base::Status s = sink.begin_rows(layout); !s) {
            return s.error();
        }
        auto clean = read_rows(progress);
        if (!clean) return clean.error();
        if (progress.interlaced) {
            if (base::Status s = sink.put_picture(std::move(picture)); !s) return s.error();
        } else if (base::Status s = sink.finish_rows(); !s) {
            return s.error();
        }
        return outcome_of(progress, clean.value());
    }

    const char* message() const { return input_.message; }

  private:
    // What the progressive reader's callbacks need, for the rows of `layout`.
    Progress progress_of(const RowLayout& layout, std::optional<base::Rgb> transparent) const {
        Progress progress{};
        progress.alpha_rows = needs_alpha_rows(png_, info_, header_, transparent);
        progress.transparent = transparent.value_or(0);
        if (progress.alpha_rows) progress.key = key_of(png_, info_, header_);
        progress.width = width();
        progress.height = height();
        progress.pixel_bytes = base::bytes_per_pixel(layout.format);
        progress.row_bytes = static_cast<std::size_t>(progress.width) *
                             static_cast<std::size_t>(progress.pixel_bytes);
        progress.read_row_bytes =
            progress.alpha_rows ? static_cast<std::size_t>(progress.width) * 8 : progress.row_bytes;
        progress.interlaced = header_.interlace != PNG_INTERLACE_NONE;
        progress.pass = -1;
        progress.header = header_;
        progress.defined = 256;
        png_colorp entries = nullptr;
        if (samples_of(header_) == Samples::palette &&
            png_get_PLTE(png_, info_, &entries, &progress.defined) == 0) {
            progress.defined = 0;
        }
        if (progress.interlaced) {
            for (const Pass& a : k_adam7) {
                if (pass_size(width(), a.x0, a.dx) > 0)
                    progress.rows_expected += pass_size(height(), a.y0, a.dy);
            }
        } else {
            progress.rows_expected = header_.height;
        }
        return progress;
    }

    // Feeds the data to a progressive reader of its own; whether libpng read
    // them without an error.
    base::Result<bool> read_rows(Progress& progress) {
        ProgressiveReader reader(input_);
        if (!reader.png || !reader.info)
            return make_error(ErrorKind::out_of_memory, text::k_no_memory);
        // The checksums of the header chunks were checked by start, those of
        // the image data by the chunk walk: libpng need not compute them again.
        png_set_crc_action(reader.png, PNG_CRC_QUIET_USE, PNG_CRC_DEFAULT);
        input_.message[0] = '\0';
        if (!seek_input(input_, 0)) return input_.file->read_error();
        std::vector<std::uint8_t> block(input_.file ? k_block_size : 0);
        const bool clean = feed(reader.png, reader.info, progress, input_, block.data());
        if (input_.file && input_.file->failed()) return input_.file->read_error();
        if (input_.allocation_failed)
            return make_error(ErrorKind::out_of_memory, text::k_no_memory);
        return clean;
    }

    Outcome outcome_of(const Progress& progress, bool clean) {
        Outcome outcome;
        if (progress.max_index >= progress.defined)
            outcome.colours = text::past_the_palette(progress.defined);
        if (progress.rows_seen == progress.rows_expected) return outcome;
        outcome.whole = false;
        if (clean) std::snprintf(input_.message, sizeof input_.message, "%s", text::k_cut_short);
        const std::string how = text::how(clean, input_.message);
        outcome.missing = progress.interlaced
                              ? text::passes_missing(how, std::max(progress.pass, 0) + 1)
                              : text::rows_missing(how, progress.rows_of_image, height());
        return outcome;
    }

    Input input_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    Header header_;
};

base::Result<base::Bitmap> decode_embedded(std::span<const std::uint8_t> data,
                                           const std::string& what,
                                           std::optional<base::Rgb> transparent) {
    // The size is checked before libpng sees the data, so that no row buffer
    // of a picture the format cannot hold is ever asked for.
    base::ByteReader ihdr(data);
    ihdr.skip(16);
    const std::uint32_t declared_width = ihdr.u32be();
    const std::uint32_t declared_height = ihdr.u32be();
    if (!ihdr.failed() && !base::size_fits<std::uint64_t>(declared_width, declared_height)) {
        return make_error(ErrorKind::too_large,
                          what + ": " + base::size_outside_limits(declared_width, declared_height));
    }
    if (!ihdr.failed() &&
        std::uint64_t{declared_width} * declared_height > k_max_pixels_per_byte * data.size()) {
        return make_error(ErrorKind::truncated,
                          text::too_short(what, declared_width, declared_height));
    }
    Reader reader(data);
    if (auto refused = reader.start())
        return make_error(refused->kind, what + ": " + refused->message);
    BitmapSink sink;
    auto decoded = reader.decode(sink, transparent);
    if (!decoded) return decoded.error();
    if (!decoded.value().whole)
        return make_error(ErrorKind::malformed, what + ": " + reader.message());
    return sink.take();
}

namespace {

class PngDecoder final : public Decoder {
  public:
    // The file is read in blocks, never held whole.
    base::Result<Size> open(ByteSource& source) override {
        reader_ = std::make_unique<Reader>(source);
        if (auto refused = reader_->start()) return *refused;
        // Pictures the output format cannot hold are refused here, before
        // libpng allocates anything for their rows.
        if (!base::size_fits(reader_->width(), reader_->height())) {
            return make_error(ErrorKind::too_large,
                              base::size_outside_limits(reader_->width(), reader_->height()));
        }
        return Size{reader_->width(), reader_->height()};
    }

    base::Status decode(PictureSink& sink, base::Warnings& warnings) override {
        auto decoded = reader_->decode(sink, options().transparent);
        if (!decoded) return decoded.error();
        if (!decoded.value().colours.empty()) warnings.add(decoded.value().colours);
        if (!decoded.value().whole) warnings.add(decoded.value().missing);
        return {};
    }

  private:
    std::unique_ptr<Reader> reader_;
};

}  // namespace

std::unique_ptr<Decoder> make_decoder() { return std::make_unique<PngDecoder>(); }

EmbeddedReader embedded_reader() { return {sniff, decode_embedded}; }

}  // namespace decoders::png
