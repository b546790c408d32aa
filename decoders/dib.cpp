// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoders/dib.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/byte_reader.hpp"
#include "base/limits.hpp"

namespace decoders::dib {

using base::Bitmap;
using base::ByteReader;
using base::Error;
using base::ErrorKind;
using base::k_max_dimension;
using base::make_error;
using base::PixelFormat;
using base::Result;
using base::Rgb;
using base::rgb;
using base::Status;
using base::sub_span;
using platform::FileData;
namespace {

// Info header kinds, by their size in bytes. Fields in order (all little-endian):
//
//   size  kind          fields
//   12    OS/2 1.x      size u32, width u16, height u16, planes u16, bits u16
//   16    OS/2 2.x      size u32, width i32, height i32, planes u16, bits u16
//   40    Windows info  the 16 above, compression u32, image size u32,
//                       x and y density i32, colours used u32, colours important u32
//   52    V2            the 40 above, red, green and blue masks u32
//   56    V3            the 52 above, alpha mask u32
//   64    OS/2 2.x      the 40 above, then units, rendering and colour-encoding
//                       fields that play no part in the colours
//   108   V4            the 56 above, colour space, end points and gamma
//   124   V5            the 108 above, intent and ICC profile fields
//
// A 40-byte header with BI_BITFIELDS (BI_ALPHABITFIELDS) is followed by three
// (four) masks. Colour-table entries are blue, green, red and, except after a
// 12-byte header, one unused byte.
constexpr std::uint32_t k_core = 12;
constexpr std::uint32_t k_os2_short = 16;
constexpr std::uint32_t k_info = 40;
constexpr std::uint32_t k_v2 = 52;
constexpr std::uint32_t k_v3 = 56;
constexpr std::uint32_t k_os2 = 64;
constexpr std::uint32_t k_v4 = 108;
constexpr std::uint32_t k_v5 = 124;

// OS/2 2.x reuses two compression numbers for methods of its own.
constexpr std::uint32_t k_os2_huffman = 3;
constexpr std::uint32_t k_os2_rle24 = 4;

// A truncated uncompressed picture is shown as far as its rows go, but only
// when at least this fraction of its pixel data is there: a small file must
// not make the loader allocate a huge picture whose pixels cannot be in it.
constexpr std::uint64_t k_min_present_fraction = 8;  // 1/8

// Every message of the DIB reader. None names the file or the format (the
// loader adds the format's name); those about an icon's image start with
// "image ".
namespace text {
const char* const k_header_cut_short = "header cut short";
const char* const k_masks_cut_short = "bit-field masks cut short";
const char* const k_os2_huffman = "OS/2 Huffman coding is not read";
const char* const k_os2_rle24 = "OS/2 RLE24 compression is not read";
const char* const k_embedded_jpeg = "embedded JPEG data are not read";
const char* const k_embedded_png = "embedded PNG data are not read";
const char* const k_height_zero = "height is 0";
const char* const k_icon_top_down = "top-down rows are not read";
const char* const k_rle_top_down = "RLE data cannot be stored top-down";
const char* const k_no_colour_rows = "height leaves no room for its colour rows";
const char* const k_no_pixel_data = "pixel data missing";

std::string unknown_header_size(std::uint32_t size) {
    return "header size " + std::to_string(size) + " is not a known kind";
}
std::string unknown_compression(std::uint32_t compression) {
    return "compression " + std::to_string(compression) + " is not known";
}
std::string invalid_bit_count(int bits) {
    return "bit count " + std::to_string(bits) + " is not valid";
}
std::string icon_kind_not_read(int bits, std::uint32_t compression) {
    return "of " + std::to_string(bits) + " bits with compression " + std::to_string(compression) +
           " is not read (only uncompressed 1, 4, 8, 24 and 32 bits)";
}
std::string compression_and_bits(std::uint32_t compression, int bits) {
    return "compression " + std::to_string(compression) + " does not go with " +
           std::to_string(bits) + " bits per pixel";
}
std::string mask_not_a_run(std::uint32_t mask) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", mask);
    return std::string("bit-field mask ") + hex + " is not one run of bits inside the pixel";
}
std::string width_not_positive(std::int64_t width) {
    return "width " + std::to_string(width) + " is not positive";
}
std::string table_past_end(std::uint64_t entries) {
    return "colour table of " + std::to_string(entries) + " entries runs past the end of the file";
}
std::string pixels_inside_headers(std::uint64_t at) {
    return "pixel data offset " + std::to_string(at) + " lies inside the headers";
}
std::string pixels_cut_short(std::uint64_t present, std::uint64_t needed) {
    return "pixel data cut short: " + std::to_string(present) + " of " + std::to_string(needed) +
           " bytes";
}
std::string past_the_table(std::uint64_t entries) {
    return "colour indices past the colour table of " + std::to_string(entries) +
           " entries; those pixels are black";
}
std::string rle_past_end(bool four_bits) {
    return std::string(four_bits ? "RLE4" : "RLE8") + " data run past the end of the picture";
}
// What the pixels the data do not reach show.
std::string rest(bool palette) {
    return palette ? "the rest has the colour of palette entry 0" : "the rest is black";
}
std::string rows_end(std::uint64_t rows, int height, bool palette) {
    return "pixel data end after row " + std::to_string(rows) + " of " + std::to_string(height) +
           "; " + rest(palette);
}
std::string rle_end(bool four_bits, int rows, int height) {
    return std::string(four_bits ? "RLE4" : "RLE8") + " data end after row " +
           std::to_string(rows) + " of " + std::to_string(height) +
           ", before the end-of-bitmap code; " + rest(true);
}
}  // namespace text

bool known_header_size(std::uint32_t size) {
    switch (size) {
        case k_core:
        case k_os2_short:
        case k_info:
        case k_v2:
        case k_v3:
        case k_os2:
        case k_v4:
        case k_v5:
            return true;
        default:
            return false;
    }
}

const char* noun(const Place& place) { return place.icon ? "image " : ""; }

Error fail(ErrorKind kind, const Place& place, const std::string& what) {
    return make_error(kind, std::string(noun(place)) + what);
}

// One colour channel of a 16-bit or bit-field pixel, scaled to 8 bits.
// Narrower channels are widened by bit replication (a 5-bit 31 is 255),
// wider ones keep their top 8 bits.
class Channel {
  public:
    explicit Channel(std::uint32_t mask) : mask_(mask) {
        if (mask == 0) return;
        shift_ = __builtin_ctz(mask);
        bits_ = __builtin_popcount(mask);
        if (bits_ > 8) return;
        for (std::uint32_t v = 0; v < (1u << bits_); ++v) {
            std::uint32_t wide = 0;
            int filled = 0;
            while (filled < 8) {
                wide = (wide << bits_) | v;
                filled += bits_;
            }
            table_[v] = static_cast<std::uint8_t>(wide >> (filled - 8));
        }
    }
    std::uint8_t operator()(std::uint32_t pixel) const {
        const std::uint32_t v = (pixel & mask_) >> shift_;
        return bits_ > 8 ? static_cast<std::uint8_t>(v >> (bits_ - 8)) : table_[v];
    }

  private:
    std::uint32_t mask_ = 0;
    int shift_ = 0;
    int bits_ = 0;
    std::array<std::uint8_t, 256> table_{};
};

struct Channels {
    Channel red, green, blue;
};

// A mask must be one run of set bits inside the pixel.
bool valid_mask(std::uint32_t mask, int bits) {
    if (mask == 0) return true;
    if (bits < 32 && (mask >> bits) != 0) return false;
    const std::uint32_t run = mask >> __builtin_ctz(mask);
    return (run & (run + 1)) == 0;
}

template <int Bits>
void unpack_row(const std::uint8_t* src, int count, std::uint8_t* out) {
    constexpr int per_byte = 8 / Bits;
    constexpr unsigned mask = (1u << Bits) - 1;
    for (int x = 0; x < count; ++x) {
        const int shift = 8 - Bits * (x % per_byte + 1);
        out[x] = static_cast<std::uint8_t>((src[x / per_byte] >> shift) & mask);
    }
}

template <int Bytes>
void bitfield_row(const std::uint8_t* src, int count, const Channels& c, std::uint8_t* out) {
    for (int x = 0; x < count; ++x, src += Bytes, out += 3) {
        std::uint32_t v = std::uint32_t{src[0]} | (std::uint32_t{src[1]} << 8);
        if constexpr (Bytes == 4)
            v |= (std::uint32_t{src[2]} << 16) | (std::uint32_t{src[3]} << 24);
        out[0] = c.blue(v);
        out[1] = c.green(v);
        out[2] = c.red(v);
    }
}

// Paints n pixels of an RLE run from p on: one index, or for RLE4 the two of
// `value` in turn. Returns n.
int paint_run(std::uint8_t* p, int n, std::uint8_t value, bool four_bits) {
    if (four_bits) {
        const std::uint8_t pair[2] = {static_cast<std::uint8_t>(value >> 4),
                                      static_cast<std::uint8_t>(value & 15)};
        for (int i = 0; i < n; ++i) p[i] = pair[i & 1];
    } else {
        std::memset(p, value, static_cast<std::size_t>(n));
    }
    return n;
}

// An absolute run of `count` pixels stored as they are, padded to 16 bits,
// painted into row from column x on (clipped at width). False when the data
// end inside it.
bool paint_absolute(ByteReader& in, std::uint8_t count, bool four_bits, std::uint8_t* row, int& x,
                    int width) {
    const std::size_t stored = four_bits ? (count + 1u) / 2 : count;
    const std::size_t padded = stored + (stored & 1);
    const std::size_t have = std::min(stored, in.remaining());
    const std::span<const std::uint8_t> src = in.bytes(have);
    const int pixels =
        std::min<int>(count, four_bits ? static_cast<int>(2 * have) : static_cast<int>(have));
    const int n = std::min(pixels, width - x);
    for (int i = 0; i < n; ++i) {
        row[x + i] = four_bits
                         ? static_cast<std::uint8_t>((i & 1) ? src[i / 2] & 15 : src[i / 2] >> 4)
                         : src[i];
    }
    x += n;
    if (have < stored || in.remaining() < padded - stored) return false;
    in.skip(padded - stored);
    return true;
}

// Decodes RLE8 or RLE4 data (stored bottom-up) into a zero-filled indexed8
// bitmap. Pixels that deltas and early line ends skip keep index 0. Runs
// past the right edge are clipped; writing above the top row is an error.
// Data that stop before the end-of-bitmap code leave the rest unpainted;
// `ended_in` is then the row (counted from the bottom) they ended in, else -1.
// Every step consumes at least two bytes, so the loop ends with the data.
Status decode_rle(std::span<const std::uint8_t> data, bool four_bits, Bitmap& out, int& ended_in) {
    ByteReader in(data);
    const int width = out.width();
    const int height = out.height();
    const std::string past_end = text::rle_past_end(four_bits);
    int x = 0;
    int line = 0;  // counted from the bottom row
    ended_in = -1;
    const auto ended = [&] {
        if (line < height && !(line == height - 1 && x >= width)) ended_in = line;
        return Status{};
    };
    while (in.remaining() >= 2) {
        const std::uint8_t count = in.u8();
        const std::uint8_t value = in.u8();
        if (count > 0) {
            if (line >= height) return make_error(ErrorKind::malformed, past_end);
            x += paint_run(out.row(height - 1 - line) + x, std::min<int>(count, width - x), value,
                           four_bits);
            continue;
        }
        switch (value) {
            case 0:  // end of line
                x = 0;
                line = std::min(line + 1, height);
                break;
            case 1:  // end of bitmap
                return {};
            case 2: {  // delta: move right and up
                const std::uint8_t dx = in.u8();
                const std::uint8_t dy = in.u8();
                if (in.failed()) return ended();
                x = std::min(x + dx, width);
                line = std::min(line + dy, height);
                break;
            }
            default: {  // absolute mode: `value` pixels stored as they are, padded to 16 bits
                if (line >= height) return make_error(ErrorKind::malformed, past_end);
                if (!paint_absolute(in, value, four_bits, out.row(height - 1 - line), x, width))
                    return ended();
                break;
            }
        }
    }
    return ended();
}

}  // namespace

namespace {

// The bit-field masks of a header read up to its compression, at `at`, and
// where the colour table starts. False when the masks are cut short.
bool read_masks(ByteReader& r, std::size_t at, Info& info) {
    std::size_t masks_at = at + k_info;
    std::size_t end = at + info.header_size;
    const bool bit_fields =
        info.compression == k_bitfields || info.compression == k_alpha_bitfields;
    if (bit_fields && info.header_size == k_info) {
        // The masks follow the header and the colour table follows them.
        end += info.compression == k_alpha_bitfields ? 16 : 12;
    } else if (!bit_fields || info.header_size < k_v2 || info.header_size == k_os2) {
        masks_at = 0;
    }
    info.table_at = end;
    if (masks_at == 0) return true;
    r.seek(masks_at);
    for (auto& m : info.masks) m = r.u32le();
    // The alpha mask follows the three in a V3 or later header, and after a
    // 40-byte header of four masks.
    if (info.header_size >= k_v3 || info.compression == k_alpha_bitfields) {
        info.alpha_mask = r.u32le();
    }
    return !r.failed();
}

}  // namespace

Result<Info> read_info(std::span<const std::uint8_t> data, std::size_t at, const char* what) {
    const std::string name = what;
    const auto cut_short = [&] {
        return make_error(ErrorKind::truncated, name + text::k_header_cut_short);
    };
    ByteReader r(data);
    r.seek(at);
    Info info;
    info.header_size = r.u32le();
    if (r.failed()) return cut_short();
    if (!known_header_size(info.header_size))
        return make_error(ErrorKind::malformed, name + text::unknown_header_size(info.header_size));
    if (r.remaining() < info.header_size - 4) return cut_short();
    if (info.header_size == k_core) {
        info.width = r.u16le();
        info.height = r.u16le();
        r.skip(2);  // planes
        info.bits = r.u16le();
        info.entry_size = 3;
    } else {
        info.width = r.i32le();
        info.height = r.i32le();
        r.skip(2);  // planes
        info.bits = r.u16le();
        if (info.header_size >= k_info) {
            info.compression = r.u32le();
            r.skip(12);  // image size, densities
            info.colours_used = r.u32le();
            r.skip(4);  // colours important
        }
    }
    if (!read_masks(r, at, info))
        return make_error(ErrorKind::truncated, name + text::k_masks_cut_short);
    return info;
}

namespace {

// What the pixels are, once the header has been checked.
struct Layout {
    int width = 0;
    int height = 0;  // rows of the picture (an icon's colour rows)
    bool top_down = false;
    int bits = 0;
    std::uint32_t compression = k_rgb;  // 16-bit BI_RGB pictures carry their 5-5-5 bit fields
    std::array<std::uint32_t, 3> masks{};
};

bool rle(const Layout& layout) {
    return layout.compression == k_rle8 || layout.compression == k_rle4;
}

// Compression, bits per pixel and bit-field masks.
Status check_encoding(const Info& info, const Place& place, Layout& layout) {
    std::uint32_t compression = info.compression;
    if (info.header_size == k_os2 && compression == k_os2_huffman) {
        return fail(ErrorKind::unsupported, place, text::k_os2_huffman);
    }
    if (info.header_size == k_os2 && compression == k_os2_rle24) {
        return fail(ErrorKind::unsupported, place, text::k_os2_rle24);
    }
    if (compression == k_jpeg) return fail(ErrorKind::unsupported, place, text::k_embedded_jpeg);
    if (compression == k_png) return fail(ErrorKind::unsupported, place, text::k_embedded_png);
    if (compression > k_alpha_bitfields) {
        return fail(ErrorKind::malformed, place, text::unknown_compression(compression));
    }
    const int bits = info.bits;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 &&
        bits != 32) {
        return fail(ErrorKind::malformed, place, text::invalid_bit_count(bits));
    }
    if (place.icon && (compression != k_rgb || bits == 2 || bits == 16)) {
        return fail(ErrorKind::unsupported, place, text::icon_kind_not_read(bits, compression));
    }
    const bool bit_fields = compression == k_bitfields || compression == k_alpha_bitfields;
    if ((compression == k_rle8 && bits != 8) || (compression == k_rle4 && bits != 4) ||
        (bit_fields && bits != 16 && bits != 32)) {
        return fail(ErrorKind::malformed, place, text::compression_and_bits(compression, bits));
    }
    layout.bits = bits;
    layout.compression = compression;
    layout.masks = info.masks;
    if (bits == 16 && compression == k_rgb) {
        layout.compression = k_bitfields;
        layout.masks = {0x7C00, 0x03E0, 0x001F};
    }
    if (layout.compression == k_bitfields || layout.compression == k_alpha_bitfields) {
        for (std::uint32_t m : layout.masks) {
            if (valid_mask(m, bits)) continue;
            return fail(ErrorKind::malformed, place, text::mask_not_a_run(m));
        }
    }
    return {};
}

// Width and height: positive and within what a picture may have.
Status check_size(const Info& info, const Place& place, Layout& layout) {
    if (info.width <= 0) {
        return fail(ErrorKind::malformed, place, text::width_not_positive(info.width));
    }
    if (info.height == 0) return fail(ErrorKind::malformed, place, text::k_height_zero);
    layout.top_down = info.height < 0;
    if (place.icon && layout.top_down)
        return fail(ErrorKind::malformed, place, text::k_icon_top_down);
    if (layout.top_down && rle(layout)) {
        return fail(ErrorKind::malformed, place, text::k_rle_top_down);
    }
    std::int64_t rows = layout.top_down ? -info.height : info.height;
    if (place.icon) {
        rows /= 2;  // the colour rows; the AND mask's rows follow them
        if (rows == 0) return fail(ErrorKind::malformed, place, text::k_no_colour_rows);
    }
    if (info.width > k_max_dimension || rows > k_max_dimension) {
        return make_error(ErrorKind::too_large, base::size_outside_limits(info.width, rows));
    }
    layout.width = static_cast<int>(info.width);
    layout.height = static_cast<int>(rows);
    return {};
}

// Reads the colour table of a palette picture into colours and says how many
// entries the file stores (what an icon's pixels follow).
Status read_colour_table(const Info& info, const Place& place, int bits,
                         std::array<Rgb, 256>& colours, std::uint64_t& stored) {
    stored = 0;
    if (bits > 8) {
        if (place.icon) stored = info.colours_used;  // an optional table the pixels follow
        return {};
    }
    const std::uint64_t full = std::uint64_t{1} << bits;
    stored = info.colours_used != 0 ? info.colours_used : full;
    if (place.pixels_at && *place.pixels_at >= info.table_at && stored <= full) {
        // A table shorter than its declared length ends where the pixels start.
        stored =
            std::min<std::uint64_t>(stored, (*place.pixels_at - info.table_at) / info.entry_size);
    }
    std::span<const std::uint8_t> table;
    if (!sub_span(place.data, info.table_at, stored * info.entry_size, table)) {
        // More entries than the bits can use are believed only as far as the file holds them.
        return fail(stored > full ? ErrorKind::malformed : ErrorKind::truncated, place,
                    text::table_past_end(stored));
    }
    const std::size_t used = static_cast<std::size_t>(std::min(stored, full));
    for (std::size_t i = 0; i < used; ++i) {
        const std::uint8_t* e = table.data() + i * info.entry_size;
        colours[i] = rgb(e[2], e[1], e[0]);
    }
    return {};
}

// The pixel data: from the bitmap file's offset, or right after an icon's table.
Result<std::span<const std::uint8_t>> find_pixels(const Info& info, const Place& place,
                                                  std::uint64_t stored) {
    std::uint64_t at = info.table_at + stored * info.entry_size;
    if (place.pixels_at) {
        at = *place.pixels_at;
        if (at < info.table_at) {
            return fail(ErrorKind::malformed, place, text::pixels_inside_headers(at));
        }
    }
    if (at >= place.data.size()) return fail(ErrorKind::truncated, place, text::k_no_pixel_data);
    return place.data.subspan(static_cast<std::size_t>(at));
}

void unpack_rows(std::span<const std::uint8_t> pixels, const Layout& layout, std::uint64_t stride,
                 std::uint64_t row_bytes, Bitmap& bitmap);

// Uncompressed rows, padded to 32 bits (the last row needs no padding). Complete
// 8, 24 and 32-bit BI_RGB rows are used where they lie in the file copy; every
// other picture is unpacked into a new bitmap.
Result<Bitmap> decode_rows(FileData& file, std::span<const std::uint8_t> pixels,
                           const Layout& layout, const Place& place, base::Warnings* warnings) {
    const int width = layout.width;
    const int height = layout.height;
    const int bits = layout.bits;
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
    const std::uint64_t row_bytes = (static_cast<std::uint64_t>(width) * bits + 7) / 8;
    const std::uint64_t needed = stride * static_cast<std::uint64_t>(height - 1) + row_bytes;
    const std::uint64_t present = pixels.size();
    if (present < needed && present < needed / k_min_present_fraction) {
        return fail(ErrorKind::truncated, place, text::pixels_cut_short(present, needed));
    }
    if (present < needed && warnings) {
        const std::uint64_t whole_rows =
            present >= row_bytes ? (present - row_bytes) / stride + 1 : 0;
        warnings->add(
            text::rows_end(std::min<std::uint64_t>(whole_rows, static_cast<std::uint64_t>(height)),
                           height, bits <= 8));
    }
    const bool direct_32 = layout.compression == k_rgb && bits == 32;
    const PixelFormat format =
        bits <= 8 ? PixelFormat::indexed8 : (direct_32 ? PixelFormat::bgrx32 : PixelFormat::bgr24);

    if (layout.compression == k_rgb && (bits == 8 || bits == 24 || bits == 32) &&
        present >= needed) {
        std::uint8_t* first = file.block.data() + (pixels.data() - file.block.data());
        const auto step = static_cast<std::ptrdiff_t>(stride);
        std::uint8_t* row0 = layout.top_down ? first : first + step * (height - 1);
        return Bitmap::adopt(std::move(file.block), row0, layout.top_down ? step : -step, width,
                             height, format);
    }

    auto made = platform::create_bitmap(width, height, format);
    if (!made) return made.error();
    unpack_rows(pixels, layout, stride, row_bytes, made.value());
    return made;
}

// Stored rows, as far as the data go, unpacked into the bitmap: indices of
// 1, 2 and 4 bits to bytes, bit fields to blue, green, red.
void unpack_rows(std::span<const std::uint8_t> pixels, const Layout& layout, std::uint64_t stride,
                 std::uint64_t row_bytes, Bitmap& bitmap) {
    const int width = layout.width;
    const int height = layout.height;
    const int bits = layout.bits;
    const std::uint64_t present = pixels.size();
    const bool direct_32 = layout.compression == k_rgb && bits == 32;
    const Channels channels{Channel(layout.masks[0]), Channel(layout.masks[1]),
                            Channel(layout.masks[2])};
    for (int i = 0; i < height; ++i) {
        const std::uint64_t start = stride * static_cast<std::uint64_t>(i);
        if (start >= present) break;
        const std::uint64_t have = std::min(row_bytes, present - start);
        const int count = static_cast<int>(std::min<std::uint64_t>(width, have * 8 / bits));
        const std::uint8_t* src = pixels.data() + start;
        std::uint8_t* out = bitmap.row(layout.top_down ? i : height - 1 - i);
        switch (bits) {
            case 1:
                unpack_row<1>(src, count, out);
                break;
            case 2:
                unpack_row<2>(src, count, out);
                break;
            case 4:
                unpack_row<4>(src, count, out);
                break;
            case 16:
                bitfield_row<2>(src, count, channels, out);
                break;
            case 32:
                if (direct_32) {
                    std::memcpy(out, src, static_cast<std::size_t>(count) * 4);
                } else {
                    bitfield_row<4>(src, count, channels, out);
                }
                break;
            default:  // 8 and 24 bits whose rows are cut short
                std::memcpy(out, src, static_cast<std::size_t>(count) * (bits / 8));
                break;
        }
    }
}

}  // namespace

namespace {

// Which pixels a DIB marks fully transparent, from its stored rows.
class TransparentPixels {
  public:
    TransparentPixels(std::span<const std::uint8_t> pixels, const Layout& layout, const Info& info,
                      bool icon)
        : pixels_(pixels), layout_(layout), alpha_mask_(info.alpha_mask) {
        stride_ = (static_cast<std::uint64_t>(layout.width) * layout.bits + 31) / 32 * 4;
        if (icon) {
            if (layout.bits == 32 && any_alpha()) {
                kind_ = Kind::alpha_byte;
            } else {
                kind_ = Kind::and_mask;
                mask_at_ = stride_ * static_cast<std::uint64_t>(layout.height);
                mask_stride_ = (static_cast<std::uint64_t>(layout.width) + 31) / 32 * 4;
            }
        } else if (alpha_mask_ != 0 && (layout.bits == 16 || layout.bits == 32) &&
                   (layout.compression == k_bitfields || layout.compression == k_alpha_bitfields)) {
            kind_ = Kind::alpha_mask;
        }
    }

    bool any() const { return kind_ != Kind::none; }

    // Pixel x of stored row i (the file's order).
    bool at(int i, int x) const {
        switch (kind_) {
            case Kind::none:
                return false;
            case Kind::alpha_byte:
                return byte(stride_ * static_cast<std::uint64_t>(i) +
                            4 * static_cast<std::uint64_t>(x) + 3) == 0;
            case Kind::and_mask: {
                const std::uint64_t at = mask_at_ + mask_stride_ * static_cast<std::uint64_t>(i) +
                                         static_cast<std::uint64_t>(x) / 8;
                return at < pixels_.size() && ((pixels_[at] >> (7 - x % 8)) & 1) != 0;
            }
            case Kind::alpha_mask: {
                const int bytes = layout_.bits / 8;
                const std::uint64_t at =
                    stride_ * static_cast<std::uint64_t>(i) +
                    static_cast<std::uint64_t>(x) * static_cast<std::uint64_t>(bytes);
                if (at + static_cast<std::uint64_t>(bytes) > pixels_.size()) return false;
                std::uint32_t v = 0;
                for (int k = bytes - 1; k >= 0; --k)
                    v = (v << 8) | pixels_[at + static_cast<std::uint64_t>(k)];
                return (v & alpha_mask_) == 0;
            }
        }
        return false;
    }

  private:
    enum class Kind { none, alpha_byte, and_mask, alpha_mask };

    // A byte of the stored pixels; 0xFF (opaque) past the data.
    std::uint8_t byte(std::uint64_t at) const { return at < pixels_.size() ? pixels_[at] : 0xFF; }

    bool any_alpha() const {
        for (int i = 0; i < layout_.height; ++i)
            for (int x = 0; x < layout_.width; ++x) {
                const std::uint64_t at =
                    stride_ * static_cast<std::uint64_t>(i) + 4 * static_cast<std::uint64_t>(x) + 3;
                if (at < pixels_.size() && pixels_[at] != 0) return true;
            }
        return false;
    }

    std::span<const std::uint8_t> pixels_;
    Layout layout_;
    std::uint32_t alpha_mask_;
    std::uint64_t stride_ = 0;
    std::uint64_t mask_at_ = 0;
    std::uint64_t mask_stride_ = 0;
    Kind kind_ = Kind::none;
};

// A colour-table picture as one of blue, green, red, its file's table kept.
Result<Bitmap> expand(const Bitmap& picture) {
    auto made = platform::create_bitmap(picture.width(), picture.height(), PixelFormat::bgr24);
    if (!made) return made.error();
    for (int y = 0; y < picture.height(); ++y) {
        const std::uint8_t* in = picture.row(y);
        std::uint8_t* out = made.value().row(y);
        for (int x = 0; x < picture.width(); ++x, out += 3)
            base::put_rgb(out, picture.colour_table()[in[x]]);
    }
    made.value().set_depth(picture.depth());
    made.value().file_table() = picture.file_table();
    return made;
}

Result<Bitmap> make_transparent(Bitmap picture, std::span<const std::uint8_t> pixels,
                                const Layout& layout, const Info& info, const Place& place,
                                Rgb colour) {
    const TransparentPixels transparent(pixels, layout, info, place.icon);
    if (!transparent.any()) return picture;
    const auto each_transparent = [&](Bitmap& target, auto&& paint) {
        for (int i = 0; i < layout.height; ++i) {
            std::uint8_t* row = target.row(layout.top_down ? i : layout.height - 1 - i);
            for (int x = 0; x < layout.width; ++x)
                if (transparent.at(i, x)) paint(row, x);
        }
    };
    const auto paint_colour = [&](Bitmap& target) {
        const int step = base::bytes_per_pixel(target.format());
        each_transparent(target, [&](std::uint8_t* row, int x) {
            base::put_rgb(row + static_cast<std::ptrdiff_t>(x) * step, colour);
        });
    };
    if (picture.format() != PixelFormat::indexed8) {
        paint_colour(picture);
        return picture;
    }
    // Transparent pixels take the table's first entry of their colour...
    const base::FileTable& table = picture.file_table();
    const auto end = table.colours.begin() + table.entries;
    const auto entry = std::find(table.colours.begin(), end, colour);
    if (entry != end) {
        const auto index = static_cast<std::uint8_t>(entry - table.colours.begin());
        each_transparent(picture, [&](std::uint8_t* row, int x) { row[x] = index; });
        return picture;
    }
    // ...or, where it has none, the picture becomes one of blue, green, red,
    // which still says what table the file has. The indexed picture may hold
    // the file's bytes, the mask among them: it stays until they are read.
    auto expanded = expand(picture);
    if (!expanded) return expanded.error();
    paint_colour(expanded.value());
    return expanded;
}

// The largest index of an indexed8 bitmap.
std::uint8_t largest_index(const Bitmap& bitmap) {
    std::uint8_t largest = 0;
    const auto width = static_cast<std::size_t>(bitmap.width());
    for (int y = 0; y < bitmap.height(); ++y) {
        const std::uint8_t* row = bitmap.row(y);
        largest = std::max(largest, *std::max_element(row, row + width));
    }
    return largest;
}

}  // namespace

std::string past_the_table(std::uint64_t entries) { return text::past_the_table(entries); }

Result<Bitmap> decode(FileData file, const Place& place, base::Warnings* warnings) {
    auto read = read_info(place.data, place.header_at, noun(place));
    if (!read) return read.error();
    const Info& info = read.value();
    Layout layout;
    if (Status st = check_encoding(info, place, layout); !st) return st.error();
    if (Status st = check_size(info, place, layout); !st) return st.error();
    std::array<Rgb, 256> colours{};
    std::uint64_t stored = 0;
    if (Status st = read_colour_table(info, place, layout.bits, colours, stored); !st)
        return st.error();
    auto pixels = find_pixels(info, place, stored);
    if (!pixels) return pixels.error();

    Result<Bitmap> made = make_error(ErrorKind::malformed, "");
    if (rle(layout)) {
        made = platform::create_bitmap(layout.width, layout.height, PixelFormat::indexed8);
        if (!made) return made.error();
        int ended_in = -1;
        if (Status st =
                decode_rle(pixels.value(), layout.compression == k_rle4, made.value(), ended_in);
            !st) {
            return st.error();
        }
        if (ended_in >= 0 && warnings) {
            warnings->add(text::rle_end(layout.compression == k_rle4, ended_in, layout.height));
        }
    } else {
        made = decode_rows(file, pixels.value(), layout, place, warnings);
        if (!made) return made.error();
    }
    made.value().colour_table() = colours;
    if (layout.bits <= 8)
        made.value().file_table() = {static_cast<int>(std::min<std::uint64_t>(stored, 256)),
                                     colours};
    made.value().set_depth(layout.bits);
    if (warnings && layout.bits <= 8 && stored < (std::uint64_t{1} << layout.bits) &&
        largest_index(made.value()) >= stored) {
        warnings->add(past_the_table(stored));
    }
    if (place.transparent && !rle(layout)) {
        return make_transparent(std::move(made.value()), pixels.value(), layout, info, place,
                                *place.transparent);
    }
    return made;
}

std::optional<StreamedRows> streamed_rows(std::span<const std::uint8_t> head, std::size_t header_at,
                                          std::uint32_t pixels_at, std::uint64_t file_size) {
    const Place place{head, header_at, pixels_at, false, std::nullopt};
    auto read = read_info(head, header_at, noun(place));
    if (!read) return std::nullopt;
    const Info& info = read.value();
    Layout layout;
    if (!check_encoding(info, place, layout) || !check_size(info, place, layout))
        return std::nullopt;
    if (layout.compression != k_rgb ||
        (layout.bits != 8 && layout.bits != 24 && layout.bits != 32)) {
        return std::nullopt;
    }
    StreamedRows rows;
    std::uint64_t stored = 0;
    if (!read_colour_table(info, place, layout.bits, rows.colours, stored)) return std::nullopt;
    rows.stored_colours = layout.bits == 8 ? stored : 256;
    if (pixels_at < info.table_at) return std::nullopt;
    rows.width = layout.width;
    rows.height = layout.height;
    rows.top_down = layout.top_down;
    rows.bits = layout.bits;
    rows.pixels_at = pixels_at;
    rows.stride = (static_cast<std::uint64_t>(layout.width) * layout.bits + 31) / 32 * 4;
    const std::uint64_t row_bytes = static_cast<std::uint64_t>(layout.width) * layout.bits / 8;
    const std::uint64_t needed =
        rows.stride * static_cast<std::uint64_t>(layout.height - 1) + row_bytes;
    if (file_size < pixels_at || file_size - pixels_at < needed) return std::nullopt;
    return rows;
}

}  // namespace decoders::dib
