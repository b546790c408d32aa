#include "platform/bmp_loader.hpp"

#include "platform/byte_reader.hpp"
#include "platform/dib.hpp"

namespace platform {

// The 14-byte file header: "BM", file size u32, two reserved u16, pixel data
// offset u32. The file size and the reserved fields are not trusted (many
// writers get them wrong); the info header follows at byte 14.
Result<Bitmap> decode_bitmap_file(FileData file) {
    const std::span<const std::uint8_t> bytes = file.bytes();
    ByteReader r(bytes);
    const std::uint8_t b = r.u8();
    const std::uint8_t m = r.u8();
    r.skip(8);  // file size, reserved
    const std::uint32_t pixels_at = r.u32le();
    if (r.failed()) return make_error(ErrorKind::truncated, "bitmap file header cut short");
    if (b != 'B' || m != 'M') return make_error(ErrorKind::malformed, "not a bitmap file (no \"BM\" signature)");
    const dib::Place place{bytes, r.position(), pixels_at, false};
    return dib::decode(std::move(file), place);
}

Result<Bitmap> load_bitmap_file(const std::string& path) {
    auto file = read_file(path);
    if (!file) return file.error();
    return decode_bitmap_file(std::move(file.value()));
}

}  // namespace platform
