#include "converter/decoders/tga.hpp"

#include <array>
#include <cstddef>
#include <span>

#include "base/byte_reader.hpp"
#include "platform/file.hpp"
#include "platform/memory.hpp"

// TGA header, the first 18 bytes; multi-byte fields little-endian:
//
//   offset  size  field                  use here
//   0       1     ID length              start of the pixel data
//   2       1     image type             2 (uncompressed) or 10 (run-length) true colour
//   5       2     colour-map length      start of the pixel data (the map is skipped)
//   7       1     colour-map entry bits  start of the pixel data
//   12      2     width                  get_width
//   14      2     height                 get_height
//   16      1     pixel depth            16, 24 or 32 bits
//   17      1     image descriptor       & 0x20: first stored row is the top row;
//                                        & 0x10: rows are stored right to left
namespace decoders::tga {
namespace {

constexpr std::size_t k_header_size = 18;
constexpr std::uint8_t k_uncompressed = 2;
constexpr std::uint8_t k_run_length = 10;
constexpr std::uint8_t k_top_origin = 0x20;
constexpr std::uint8_t k_right_origin = 0x10;

// Where each decoded pixel goes. Pixels arrive in file order; the writer puts
// stored row i at the top (top origin) or bottom (bottom origin) and runs
// through each row forwards or backwards (right origin), so the picture lands
// in its final place with no later moving or mirroring.
class PixelPlacer {
public:
    PixelPlacer(std::uint8_t* pixels, int stride, int width, int height, std::uint8_t descriptor)
        : pixels_(pixels), stride_(stride), width_(width), height_(height),
          top_(descriptor & k_top_origin), right_(descriptor & k_right_origin) {
        start_row();
    }

    bool done() const { return row_ == height_; }
    int left_in_row() const { return width_ - column_; }

    // Writes one pixel given as blue, green, red; the caller stops at done().
    void put(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
        at_[0] = blue;
        at_[1] = green;
        at_[2] = red;
        at_ += step_;
        if (++column_ == width_) {
            ++row_;
            start_row();
        }
    }

private:
    void start_row() {
        column_ = 0;
        if (row_ == height_) return;
        const int y = top_ ? row_ : height_ - 1 - row_;
        std::uint8_t* line = pixels_ + static_cast<std::ptrdiff_t>(y) * stride_;
        at_ = right_ ? line + static_cast<std::ptrdiff_t>(width_ - 1) * 3 : line;
        step_ = right_ ? -3 : 3;
    }

    std::uint8_t* pixels_;
    std::ptrdiff_t stride_;
    int width_;
    int height_;
    bool top_;
    bool right_;
    int row_ = 0;
    int column_ = 0;
    std::uint8_t* at_ = nullptr;
    std::ptrdiff_t step_ = 3;
};

// One stored pixel value of `bytes` bytes at p, written as blue, green, red.
// 16-bit values are 5 bits each of blue, green, red from the low end; bit 15
// (attribute) is ignored. 24- and 32-bit values are blue, green, red(, alpha).
inline void put_value(PixelPlacer& out, const std::uint8_t* p, int bytes) {
    if (bytes == 2) {
        const unsigned v = p[0] | (p[1] << 8);
        out.put(static_cast<std::uint8_t>((v & 0x1F) << 3), static_cast<std::uint8_t>(((v >> 5) & 0x1F) << 3),
                static_cast<std::uint8_t>(((v >> 10) & 0x1F) << 3));
    } else {
        out.put(p[0], p[1], p[2]);
    }
}

// Uncompressed: pixel values one after the other, from `start` in the copy;
// stops at the first value that is not wholly inside the data. The copy is
// read front to back once, so what has been read is given back as decoding
// goes on: the copy and the picture are never held whole at the same time.
void decode_uncompressed(platform::FileData& copy, std::size_t start, int bytes, PixelPlacer& out) {
    constexpr std::size_t k_release_step = std::size_t{1} << 20;
    const std::uint8_t* const base = copy.block.data();
    const std::uint8_t* p = base + start;
    std::size_t left = (copy.size - start) / static_cast<std::size_t>(bytes);
    std::size_t since_release = 0;
    while (left > 0 && !out.done()) {
        put_value(out, p, bytes);
        p += bytes;
        --left;
        since_release += static_cast<std::size_t>(bytes);
        if (since_release >= k_release_step) {
            platform::discard_front(copy.block, static_cast<std::size_t>(p - base));
            since_release = 0;
        }
    }
}

// Run-length: packets of a header byte h and pixel values. h < 128: h + 1
// values follow; h >= 128: one value repeated h - 127 times. Packets run on
// across rows; a packet that holds more pixels than remain is cut at the
// picture's last pixel. Stops at the first header or value that is not wholly
// inside the data.
void decode_run_length(std::span<const std::uint8_t> data, int bytes, PixelPlacer& out) {
    base::ByteReader in(data);
    while (!out.done()) {
        const std::uint8_t h = in.u8();
        if (in.failed()) return;
        if (h < 128) {
            for (int i = 0; i <= h && !out.done(); ++i) {
                const auto value = in.bytes(static_cast<std::size_t>(bytes));
                if (value.empty()) return;
                put_value(out, value.data(), bytes);
            }
        } else {
            const auto value = in.bytes(static_cast<std::size_t>(bytes));
            if (value.empty()) return;
            for (int i = 0; i < h - 127 && !out.done(); ++i) put_value(out, value.data(), bytes);
        }
    }
}


class TgaDecoder final : public Decoder {
public:
    Check check(platform::InputFile& file) override {
        // TGA has no signature: the header's image type is all there is to go
        // by, and the TGA check is asked last, about every file nobody else took.
        std::array<std::uint8_t, k_header_size> head{};
        if (file.read(head.data(), head.size()) != head.size()) return Check::not_mine();
        base::ByteReader header(head);
        header.skip(2);
        const std::uint8_t type = header.u8();
        header.seek(12);
        width_ = header.u16le();
        height_ = header.u16le();
        if (type != k_uncompressed && type != k_run_length) return Check::not_mine();
        return Check::accepted();
    }

    Size size() const override { return {width_, height_}; }

    base::Status decode(platform::InputFile& file, PictureSink& sink, base::Warnings&) override {
        auto made = platform::create_bitmap(width_, height_, base::PixelFormat::bgr24);
        if (!made) return made.error();
        base::Bitmap& bitmap = made.value();
        auto read = file.read_all();
        if (!read) return read.error();
        place_pixels(read.value(), bitmap);
        return sink.put_picture(std::move(bitmap));
    }

private:
    void place_pixels(platform::FileData& copy, base::Bitmap& bitmap) const {
        base::ByteReader in(copy.bytes());
        const std::uint8_t id_length = in.u8();
        in.skip(1);
        const std::uint8_t type = in.u8();
        in.skip(2);
        const std::uint16_t map_length = in.u16le();
        const std::uint8_t map_bits = in.u8();
        in.seek(16);
        const std::uint8_t depth = in.u8();
        const std::uint8_t descriptor = in.u8();
        if (in.failed()) return;

        // Pixel data follow the header, the image ID and the colour map, whose
        // entries take whole bytes (15 and 16 bits: 2, 24: 3, 32: 4).
        const std::uint64_t start =
            k_header_size + id_length + std::uint64_t{map_length} * ((std::uint64_t{map_bits} + 7) / 8);
        if (start > copy.size) return;  // nothing of the pixel data is in the file
        const auto data = copy.bytes().subspan(static_cast<std::size_t>(start));

        PixelPlacer out(bitmap.row(0), static_cast<int>(bitmap.row_step()), width_, height_, descriptor);
        if (type == k_uncompressed && (depth == 16 || depth == 24 || depth == 32)) {
            decode_uncompressed(copy, static_cast<std::size_t>(start), depth / 8, out);
        } else if (type == k_run_length && (depth == 24 || depth == 32)) {
            decode_run_length(data, depth / 8, out);
        }
        // Any other depth decodes nothing: the picture stays black.
    }

    int width_ = 0;
    int height_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> make_tga_decoder() { return std::make_unique<TgaDecoder>(); }

}  // namespace decoders::tga
