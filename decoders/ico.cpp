// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoders/ico.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "base/byte_reader.hpp"
#include "base/limits.hpp"
#include "decoders/dib.hpp"

namespace decoders::ico {

using base::Bitmap;
using base::ByteReader;
using base::ErrorKind;
using base::k_max_dimension;
using base::make_error;
using base::PixelFormat;
using base::Result;
using base::sub_span;
using platform::FileData;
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

// The icon file's own messages; those of a bitmap image are the DIB
// reader's, those of a PNG image the PNG reader's after "PNG image".
namespace text {
const char* const k_file_header_cut_short = "file header cut short";
const char* const k_not_an_icon_file = "not an icon file";
const char* const k_no_images = "no images";
const char* const k_png_image = "PNG image";
std::string directory_cut_short(unsigned count) {
    return "directory of " + std::to_string(count) + " entries cut short";
}
std::string image_outside(unsigned n) {
    return "image " + std::to_string(n) + " lies outside the file";
}
std::string image_in_directory(unsigned n) {
    return "image " + std::to_string(n) + " starts inside the directory";
}
}  // namespace text
constexpr std::size_t k_entry_size = 16;

// Size and depth of an image as its own header gives them; used to choose
// the image. The directory's numbers stand in when the header cannot be read
// (the decode then reports what is wrong).
struct Candidate {
    std::span<const std::uint8_t> data;
    std::uint32_t offset = 0;
    std::uint64_t area = 0;
    int depth = 0;
};

Candidate measure(std::span<const std::uint8_t> image, std::uint32_t offset, unsigned dir_width,
                  unsigned dir_height, int dir_bits, const EmbeddedReader& png) {
    Candidate c{image, offset,
                std::uint64_t{dir_width ? dir_width : 256} * (dir_height ? dir_height : 256),
                dir_bits};
    if (png.sniff(image)) {
        // IHDR comes first: length, "IHDR", width, height, bit depth, colour type.
        ByteReader r(image);
        r.skip(16);
        const std::uint32_t w = r.u32be();
        const std::uint32_t h = r.u32be();
        const int depth = r.u8();
        const int colour_type = r.u8();
        if (!r.failed()) {
            const int channels = colour_type == 2   ? 3
                                 : colour_type == 4 ? 2
                                 : colour_type == 6 ? 4
                                                    : 1;
            c.area = std::uint64_t{w} * h;
            c.depth = depth * channels;
        }
        return c;
    }
    auto info = dib::read_info(image, 0, "image ");
    if (info) {
        const std::int64_t rows =
            (info.value().height < 0 ? -info.value().height : info.value().height) / 2;
        if (info.value().width > 0)
            c.area =
                static_cast<std::uint64_t>(info.value().width) * static_cast<std::uint64_t>(rows);
        c.depth = info.value().bits;
    }
    return c;
}

}  // namespace

bool sniff(std::span<const std::uint8_t> s) {
    return s.size() >= 6 && s[0] == 0 && s[1] == 0 && (s[2] == 1 || s[2] == 2) && s[3] == 0 &&
           (s[4] | s[5]) != 0;
}

Result<Bitmap> decode_file(FileData file, const EmbeddedReader& png, base::Warnings* warnings,
                           std::optional<base::Rgb> transparent) {
    const std::span<const std::uint8_t> bytes = file.bytes();
    ByteReader r(bytes);
    const std::uint16_t reserved = r.u16le();
    const std::uint16_t type = r.u16le();
    const std::uint16_t count = r.u16le();
    if (r.failed()) return make_error(ErrorKind::truncated, text::k_file_header_cut_short);
    if (reserved != 0 || (type != 1 && type != 2))
        return make_error(ErrorKind::malformed, text::k_not_an_icon_file);
    const bool cursor = type == 2;
    if (count == 0) return make_error(ErrorKind::malformed, text::k_no_images);
    if (r.remaining() < std::size_t{count} * k_entry_size) {
        return make_error(ErrorKind::truncated, text::directory_cut_short(count));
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
            return make_error(ErrorKind::malformed, text::image_outside(i + 1));
        }
        if (offset < k_icon_header + std::size_t{count} * k_entry_size) {
            return make_error(ErrorKind::malformed, text::image_in_directory(i + 1));
        }
        const Candidate c = measure(image, offset, dir_width, dir_height, dir_bits, png);
        if (i == 0 || c.area > best.area || (c.area == best.area && c.depth > best.depth)) best = c;
    }

    // Some writers count a PNG image's bytes short; PNG data end by themselves,
    // so they may run on to the end of the file.
    if (png.sniff(best.data)) {
        auto decoded = png.decode(bytes.subspan(best.offset), text::k_png_image, transparent);
        if (decoded)
            decoded.value().set_depth(32);  // the colour bitmap of a PNG icon has 32 bits a pixel
        return decoded;
    }
    const dib::Place place{best.data, 0, std::nullopt, true, transparent};
    return dib::decode(std::move(file), place, warnings);
}

namespace {

// The icon is decoded whole by open, from a copy of the file: which image
// is read, and whether it can be, is known only then.
class IconDecoder final : public Decoder {
  public:
    explicit IconDecoder(const EmbeddedReader& png) : png_(png) {}

    base::Result<Size> open(ByteSource& source) override {
        auto copy = source.read_all();
        if (!copy) return copy.error();
        auto decoded = decode_file(std::move(copy.value()), png_, &found_, options().transparent);
        if (!decoded) return decoded.error();
        picture_ = std::move(decoded.value());
        return Size{picture_.width(), picture_.height()};
    }

    base::Status decode(PictureSink& sink, base::Warnings& warnings) override {
        for (const std::string& line : found_.lines()) warnings.add(line);
        return sink.put_picture(std::move(picture_));
    }

  private:
    EmbeddedReader png_;
    Bitmap picture_;
    base::Warnings found_;  // by open, while it decoded the copy
};

}  // namespace

std::unique_ptr<Decoder> make_decoder(const EmbeddedReader& png) {
    return std::make_unique<IconDecoder>(png);
}

}  // namespace decoders::ico
