#include "converter/decoders/png.hpp"

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/byte_reader.hpp"
#include "base/limits.hpp"
#include "platform/memory.hpp"

namespace decoders::png {
namespace {

using base::ErrorKind;
using base::make_error;

constexpr std::array<std::uint8_t, 8> k_signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t k_idat = 0x49444154u;  // "IDAT"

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
// after the signature to the end of the image data:
// - a chunk before the image data whose length runs past the end of the data:
//   libpng would allocate (and clear) the whole claimed length, up to 2 GiB,
//   before finding the data cut short;
// - an IDAT chunk whose checksum is wrong, damage that libpng finds only once
//   the rows are read, often after the last one.
// A chunk of image data cut short by the end of the data ends the walk;
// libpng then decodes what is there.
ChunkScan scan_chunks(std::span<const std::uint8_t> data) {
    base::ByteReader chunks(data.subspan(std::min(data.size(), k_signature.size())));
    bool seen_idat = false;
    for (;;) {
        const std::uint32_t length = chunks.u32be();
        const auto name = chunks.bytes(4);
        if (chunks.failed()) return ChunkScan::fine;
        const bool idat = base::ByteReader(name).u32be() == k_idat;
        if (length > PNG_UINT_31_MAX) return ChunkScan::fine;  // libpng refuses it itself
        if (!idat && seen_idat) return ChunkScan::fine;        // past the image data
        if (!idat) {
            if (std::uint64_t{length} + 4 > chunks.remaining()) return ChunkScan::header_chunk_past_end;
            chunks.skip(std::size_t{length} + 4);
            continue;
        }
        seen_idat = true;
        if (std::uint64_t{length} + 4 > chunks.remaining()) return ChunkScan::fine;  // cut short: read as far as it goes
        const auto body = chunks.bytes(length);
        const std::uint32_t stored = chunks.u32be();
        const std::uint32_t crc = update_crc(update_crc(0, name.data(), name.size()), body.data(), body.size());
        if (stored != crc) return ChunkScan::image_data_damaged;
    }
}

// libpng reads from memory through this record; its error text is kept here
// for the message. Plain data, so it may be reached from set-jump frames.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
    char message[160];
};

void read_bytes(png_structp png, png_bytep out, std::size_t n) {
    auto* in = static_cast<Input*>(png_get_io_ptr(png));
    if (n > in->size - in->position) png_error(png, "PNG data cut short");
    std::memcpy(out, in->data + in->position, n);
    in->position += n;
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

// Asks for 8-bit blue, green, red samples, three a pixel, whatever the colour
// type and transparency. No gamma or background handling is requested.
bool request_transformations(png_structp png, png_infop info, const Header& header, int& passes) {
    if (setjmp(png_jmpbuf(png))) return false;
    if (header.colour_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    } else if (header.colour_type == PNG_COLOR_TYPE_GRAY || header.colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
        // Bit replication only; unlike png_set_expand this does not turn a
        // tRNS chunk into an alpha channel.
        if (header.bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
        png_set_gray_to_rgb(png);
    }
    png_set_strip_alpha(png);
    if (header.bit_depth == 16) png_set_strip_16(png);
    png_set_bgr(png);
    passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

// Hands each row to the sink as libpng decodes it. On a libpng error the
// rows read so far stay; false then.
bool stream_rows(png_structp png, PictureSink& sink, png_uint_32 height) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (png_uint_32 y = 0; y < height; ++y) {
        const int row = static_cast<int>(y);
        png_read_row(png, sink.row_buffer(row), nullptr);
        sink.row_done(row);
    }
    return true;
}

// Lets libpng write every pass of every row straight into the bitmap. Each
// pass touches only its own pixels, so an interlaced picture is complete after
// the last pass. On a libpng error the rows read so far stay; false then.
bool read_passes(png_structp png, std::uint8_t* row0, std::ptrdiff_t step, png_uint_32 height, int passes) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row0 + step * static_cast<std::ptrdiff_t>(y), nullptr);
    }
    return true;
}

}  // namespace

bool has_signature(std::span<const std::uint8_t> data) {
    return data.size() >= k_signature.size() && std::memcmp(data.data(), k_signature.data(), k_signature.size()) == 0;
}

// One libpng reader over PNG data in memory: the chunk walk, the header, and
// the rows.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : input_{data.data(), data.size(), 0, {}} {}
    ~Reader() {
        if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Walks the chunks and reads the header; why the data are refused, when
    // they are, without the format's name.
    std::optional<base::Error> start() {
        const std::span<const std::uint8_t> data(input_.data, input_.size);
        switch (scan_chunks(data)) {
            case ChunkScan::image_data_damaged: return make_error(ErrorKind::malformed, "image data CRC error");
            case ChunkScan::header_chunk_past_end:
                return make_error(ErrorKind::truncated, "chunk runs past the end of the file");
            case ChunkScan::fine: break;
        }
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &input_, on_error, on_warning);
        if (png_) info_ = png_create_info_struct(png_);
        if (!png_ || !info_) return make_error(ErrorKind::out_of_memory, "not enough memory for the PNG reader");
        png_set_read_fn(png_, &input_, read_bytes);
        if (!read_header(png_, info_, header_)) return make_error(ErrorKind::malformed, input_.message);
        return std::nullopt;
    }

    int width() const { return static_cast<int>(header_.width); }
    int height() const { return static_cast<int>(header_.height); }

    // Decodes the rows into sink. False after a libpng error (the rows read
    // so far are in the sink); message() says why.
    base::Result<bool> decode(PictureSink& sink) {
        int passes = 1;
        if (!request_transformations(png_, info_, header_, passes)) return false;
        if (png_get_rowbytes(png_, info_) != std::size_t{header_.width} * 3) {
            return make_error(ErrorKind::unsupported, "row layout not read");
        }
        if (passes == 1) {
            decoders::RowLayout layout;
            layout.width = width();
            layout.height = height();
            if (base::Status s = sink.begin_rows(layout); !s) return s.error();
            const bool whole = stream_rows(png_, sink, header_.height);
            if (base::Status s = sink.finish_rows(); !s) return s.error();
            return whole;
        }
        auto made = platform::create_bitmap(width(), height(), base::PixelFormat::bgr24);
        if (!made) return made.error();
        base::Bitmap& bitmap = made.value();
        const bool whole = read_passes(png_, bitmap.row(0), bitmap.row_step(), header_.height, passes);
        if (base::Status s = sink.put_picture(std::move(bitmap)); !s) return s.error();
        return whole;
    }

    const char* message() const { return input_.message; }

private:
    Input input_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    Header header_;
};

base::Result<base::Bitmap> decode_embedded(std::span<const std::uint8_t> data, const std::string& what) {
    // The size is checked before libpng sees the data, so that no row buffer
    // of a picture the format cannot hold is ever asked for.
    base::ByteReader ihdr(data);
    ihdr.skip(16);
    const std::uint32_t declared_width = ihdr.u32be();
    const std::uint32_t declared_height = ihdr.u32be();
    if (!ihdr.failed() && !base::size_fits<std::uint64_t>(declared_width, declared_height)) {
        return make_error(ErrorKind::too_large, what + ": " + base::size_outside_limits(declared_width, declared_height));
    }
    if (!ihdr.failed() && std::uint64_t{declared_width} * declared_height > k_max_pixels_per_byte * data.size()) {
        return make_error(ErrorKind::truncated, what + " data too short for its size " + std::to_string(declared_width) +
                                                    " x " + std::to_string(declared_height));
    }
    Reader reader(data);
    if (auto refused = reader.start()) return make_error(refused->kind, what + ": " + refused->message);
    BitmapSink sink;
    auto decoded = reader.decode(sink);
    if (!decoded) return decoded.error();
    if (!decoded.value()) return make_error(ErrorKind::malformed, what + ": " + reader.message());
    return sink.take();
}

namespace {

class PngDecoder final : public Decoder {
public:
    Check check(platform::InputFile& file) override {
        std::array<std::uint8_t, k_signature.size()> start{};
        if (file.read(start.data(), start.size()) != start.size() || !has_signature(start)) return Check::not_mine();
        auto read = file.read_all();
        if (!read) return Check::refused(read.error().message);
        copy_ = std::move(read.value());
        reader_ = std::make_unique<Reader>(copy_.bytes());
        if (auto refused = reader_->start()) return Check::refused(refused->message);
        // Pictures the output format cannot hold are refused here, before
        // libpng allocates anything for their rows.
        if (!base::size_fits(reader_->width(), reader_->height())) {
            return Check::refused(base::size_outside_limits(reader_->width(), reader_->height()));
        }
        return Check::accepted();
    }

    Size size() const override { return {reader_->width(), reader_->height()}; }

    base::Status decode(platform::InputFile&, PictureSink& sink, base::Warnings&) override {
        auto decoded = reader_->decode(sink);
        if (!decoded) return decoded.error();
        return {};
    }

private:
    platform::FileData copy_;
    std::unique_ptr<Reader> reader_;
};

}  // namespace

std::unique_ptr<Decoder> make_png_decoder() { return std::make_unique<PngDecoder>(); }

}  // namespace decoders::png
