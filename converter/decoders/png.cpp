#include "converter/decoders/png.hpp"

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstddef>
#include <cstdint>

#include "converter/imageload/decoder_chain.hpp"
#include "platform/limits.hpp"

namespace decoders::png {
namespace {

// The libpng read and info structures of the file between an accepting check
// and its decode; reset() and the destructor release them.
struct Handles {
    png_structp read = nullptr;
    png_infop info = nullptr;

    Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles() { reset(); }

    void reset() {
        if (read) png_destroy_read_struct(&read, info ? &info : nullptr, nullptr);
        read = nullptr;
        info = nullptr;
    }
};

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bit_depth = 0;
    int colour_type = 0;
};

struct State {
    Handles handles;
    Header header;
};

State g_state;

// libpng's own handlers print to stderr; the converter reports failures in
// one line of its own, so errors only return to the recovery point and
// warnings (a bad ancillary chunk, which libpng skips) are dropped.
// The message of the last libpng error, kept for the converter's error line.
char g_error_text[160] = "";

[[noreturn]] void on_error(png_structp read, png_const_charp message) {
    std::snprintf(g_error_text, sizeof g_error_text, "%s", message ? message : "damaged file");
    png_longjmp(read, 1);
}
void on_warning(png_structp, png_const_charp) {}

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
        for (std::uint32_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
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

// Two kinds of damage are looked for before libpng starts, walking the chunks
// from the current position to the end of the image data:
// - a chunk before the image data whose length runs past the end of the file:
//   libpng would allocate (and clear) the whole claimed length, up to 2 GiB,
//   before finding the file cut short;
// - an IDAT chunk whose checksum is wrong, damage that libpng finds only once
//   the rows are read, often after the last one.
// A chunk of image data cut short by the end of the file ends the walk;
// libpng then decodes what is there. Leaves the stream where it found it.
ChunkScan scan_chunks(std::FILE* file) {
    const long start = std::ftell(file);
    if (start < 0 || std::fseek(file, 0, SEEK_END) != 0) return ChunkScan::fine;
    const long end = std::ftell(file);
    if (end < start || std::fseek(file, start, SEEK_SET) != 0) return ChunkScan::fine;
    ChunkScan result = ChunkScan::fine;
    bool seen_idat = false;
    long position = start;
    std::array<unsigned char, 8192> buffer{};
    for (;;) {
        std::array<unsigned char, 8> head{};
        if (std::fread(head.data(), 1, head.size(), file) != head.size()) break;
        position += 8;
        const png_uint_32 length = png_get_uint_32(head.data());
        const bool idat = head[4] == 'I' && head[5] == 'D' && head[6] == 'A' && head[7] == 'T';
        if (length > PNG_UINT_31_MAX) break;  // libpng refuses it itself
        if (!idat && seen_idat) break;        // past the image data
        if (!idat) {
            if (static_cast<std::uint64_t>(length) + 4 > static_cast<std::uint64_t>(end - position)) {
                result = ChunkScan::header_chunk_past_end;
                break;
            }
            position += static_cast<long>(length) + 4;
            if (std::fseek(file, position, SEEK_SET) != 0) break;
            continue;
        }
        seen_idat = true;
        std::uint32_t crc = update_crc(0, head.data() + 4, 4);
        png_uint_32 left = length;
        while (left > 0) {
            const std::size_t want = left < buffer.size() ? left : buffer.size();
            const std::size_t got = std::fread(buffer.data(), 1, want, file);
            crc = update_crc(crc, buffer.data(), got);
            left -= static_cast<png_uint_32>(got);
            if (got < want) break;
        }
        std::array<unsigned char, 4> stored{};
        if (left > 0 || std::fread(stored.data(), 1, stored.size(), file) != stored.size()) break;
        position += static_cast<long>(length) + 4;
        if (png_get_uint_32(stored.data()) != crc) {
            result = ChunkScan::image_data_damaged;
            break;
        }
    }
    std::clearerr(file);
    std::fseek(file, start, SEEK_SET);
    return result;
}

// Reads the chunks up to the image data into the handles. The recovery point
// lives in this frame, which holds nothing with a destructor. False when
// libpng raised an error; the caller then releases the handles.
bool read_header(std::FILE* file, Handles& handles, Header& header) {
    if (setjmp(png_jmpbuf(handles.read))) return false;
    png_init_io(handles.read, file);
    png_set_sig_bytes(handles.read, 8);
    handles.info = png_create_info_struct(handles.read);
    if (!handles.info) return false;
    png_read_info(handles.read, handles.info);
    png_get_IHDR(handles.read, handles.info, &header.width, &header.height, &header.bit_depth,
                 &header.colour_type, nullptr, nullptr, nullptr);
    return true;
}

// Asks for 8-bit blue, green, red samples: three a pixel for grey, RGB and
// palette pictures whatever their transparency, four with alpha last for grey
// and RGB pictures with alpha. No gamma or background handling is requested.
void request_transformations(png_structp read, const Header& header) {
    if (header.colour_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(read);
        png_set_strip_alpha(read);
    } else if (header.colour_type == PNG_COLOR_TYPE_GRAY || header.colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
        if (header.bit_depth < 8) {
            // Bit replication only; unlike png_set_expand this does not turn
            // a tRNS chunk into an alpha channel.
            png_set_expand_gray_1_2_4_to_8(read);
            png_set_strip_alpha(read);
        }
        png_set_gray_to_rgb(read);
    }
    if (header.bit_depth == 16) png_set_strip_16(read);
    png_set_bgr(read);
}

// Lets libpng write every pass of every row straight into the bitmap. Each
// pass touches only its own pixels, so an interlaced picture is complete after
// the last pass. On a libpng error the rows read so far stay.
void read_rows(png_structp read, const Header& header, std::uint8_t* pixels, int stride) {
    if (setjmp(png_jmpbuf(read))) return;
    request_transformations(read, header);
    const int passes = png_set_interlace_handling(read);
    for (int pass = 0; pass < passes; ++pass) {
        png_bytep row = pixels;
        for (png_uint_32 y = 0; y < header.height; ++y) {
            png_read_rows(read, &row, nullptr, 1);
            row += stride;
        }
    }
}

}  // namespace

int check(std::FILE* file) {
    g_state.handles.reset();  // whatever an earlier check left behind
    std::array<unsigned char, 8> signature{};
    if (std::fread(signature.data(), 1, signature.size(), file) != signature.size()) return 0;
    if (png_sig_cmp(signature.data(), 0, signature.size()) != 0) return 0;
    switch (scan_chunks(file)) {
        case ChunkScan::image_data_damaged: imageload::note_refusal("PNG", "image data CRC error"); return 0;
        case ChunkScan::header_chunk_past_end: imageload::note_refusal("PNG", "chunk runs past the end of the file"); return 0;
        case ChunkScan::fine: break;
    }

    Handles& handles = g_state.handles;
    handles.read = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    if (!handles.read) return 0;
    Header header;
    if (!read_header(file, handles, header)) {
        imageload::note_refusal("PNG", g_error_text);
        handles.reset();
        return 0;
    }
    // The chain refuses pictures the output format cannot hold; refuse them
    // here before libpng allocates anything for their rows.
    const png_uint_32 limit = platform::k_max_dimension;
    if (header.width < 1 || header.height < 1 || header.width > limit || header.height > limit) {
        char text[96];
        std::snprintf(text, sizeof text, "picture size %u x %u is outside 1 to 32767",
                      static_cast<unsigned>(header.width), static_cast<unsigned>(header.height));
        imageload::note_refusal("PNG", text);
        handles.reset();
        return 0;
    }
    g_state.header = header;
    return (header.colour_type & PNG_COLOR_MASK_ALPHA) ? 2 : 1;
}

void decode(std::uint8_t* pixels, int stride) {
    if (!g_state.handles.read) return;
    read_rows(g_state.handles.read, g_state.header, pixels, stride);
    g_state.handles.reset();
}

int get_width() { return static_cast<int>(g_state.header.width); }
int get_height() { return static_cast<int>(g_state.header.height); }

}  // namespace decoders::png

namespace decoders {

void register_png_decoder() {
    static bool registered = false;
    if (registered) return;
    registered = imageload::register_decoder({png::check, png::decode, png::get_width, png::get_height});
}

}  // namespace decoders
