// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/decoders/bmp.hpp"

#include <array>

#include "base/byte_reader.hpp"
#include "converter/decoders/dib.hpp"

namespace decoders {

using base::Bitmap;
using base::ByteReader;
using base::ErrorKind;
using base::make_error;
using base::Result;
using platform::FileData;

// The 14-byte file header: "BM", file size u32, two reserved u16, pixel data
// offset u32. The file size and the reserved fields are not trusted (many
// writers get them wrong); the info header follows at byte 14.
Result<Bitmap> decode_bitmap_file(FileData file, base::Warnings* warnings) {
    const std::span<const std::uint8_t> bytes = file.bytes();
    ByteReader r(bytes);
    const std::uint8_t b = r.u8();
    const std::uint8_t m = r.u8();
    r.skip(8);  // file size, reserved
    const std::uint32_t pixels_at = r.u32le();
    if (r.failed()) return make_error(ErrorKind::truncated, "bitmap file header cut short");
    if (b != 'B' || m != 'M')
        return make_error(ErrorKind::malformed, "not a bitmap file (no \"BM\" signature)");
    const dib::Place place{bytes, r.position(), pixels_at, false};
    return dib::decode(std::move(file), place, warnings);
}

namespace {

class BmpDecoder final : public Decoder {
  public:
    Check check(platform::InputFile& file) override {
        std::array<std::uint8_t, 2> start{};
        if (file.read(start.data(), start.size()) != start.size() || start[0] != 'B' ||
            start[1] != 'M') {
            return Check::not_mine();
        }
        return Check::accepted();
    }

    // The picture lies in the file copy (uncompressed 8, 24 and 32 bits) or
    // in a bitmap of its own; the sink takes it over either way.
    base::Status decode(platform::InputFile& file, PictureSink& sink,
                        base::Warnings& warnings) override {
        auto copy = file.read_all();
        if (!copy) return copy.error();
        auto decoded = decode_bitmap_file(std::move(copy.value()), &warnings);
        if (!decoded) return decoded.error();
        return sink.put_picture(std::move(decoded.value()));
    }
};

}  // namespace

std::unique_ptr<Decoder> make_bmp_decoder() { return std::make_unique<BmpDecoder>(); }

}  // namespace decoders
