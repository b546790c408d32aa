// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/decoders/bmp.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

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
Result<Bitmap> decode_bitmap_file(FileData file, base::Warnings* warnings,
                                  std::optional<base::Rgb> transparent) {
    const std::span<const std::uint8_t> bytes = file.bytes();
    ByteReader r(bytes);
    const std::uint8_t b = r.u8();
    const std::uint8_t m = r.u8();
    r.skip(8);  // file size, reserved
    const std::uint32_t pixels_at = r.u32le();
    if (r.failed()) return make_error(ErrorKind::truncated, "bitmap file header cut short");
    if (b != 'B' || m != 'M')
        return make_error(ErrorKind::malformed, "not a bitmap file (no \"BM\" signature)");
    const dib::Place place{bytes, r.position(), pixels_at, false, transparent};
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

    // Uncompressed 8, 24 and 32-bit pictures whose pixel data are all there
    // go to the sink row by row, read from the file in blocks; every other
    // picture is decoded from a copy of the file and handed over whole.
    base::Status decode(platform::InputFile& file, PictureSink& sink,
                        base::Warnings& warnings) override {
        if (auto streamed = stream(file, sink)) return *streamed;
        if (!file.seek(0)) return file.read_error();
        auto copy = file.read_all();
        if (!copy) return copy.error();
        auto decoded =
            decode_bitmap_file(std::move(copy.value()), &warnings, options().transparent);
        if (!decoded) return decoded.error();
        return sink.put_picture(std::move(decoded.value()));
    }

  private:
    // Nothing when the picture is not one to stream (nothing was handed over).
    std::optional<base::Status> stream(platform::InputFile& file, PictureSink& sink) {
        constexpr std::size_t k_file_header = 14;
        constexpr std::uint32_t k_most_head = std::uint32_t{1} << 20;  // headers and colour table
        std::array<std::uint8_t, k_file_header> start{};
        if (!file.seek(0) || file.read(start.data(), start.size()) != start.size())
            return std::nullopt;
        ByteReader r(start);
        r.skip(10);
        const std::uint32_t pixels_at = r.u32le();
        if (pixels_at <= k_file_header || pixels_at > k_most_head || pixels_at > file.size())
            return std::nullopt;
        std::vector<std::uint8_t> head(pixels_at);
        std::copy(start.begin(), start.end(), head.begin());
        if (file.read(head.data() + k_file_header, head.size() - k_file_header) !=
            head.size() - k_file_header) {
            return std::nullopt;
        }
        const auto rows = dib::streamed_rows(head, k_file_header, pixels_at, file.size());
        if (!rows) return std::nullopt;

        RowLayout layout;
        layout.width = rows->width;
        layout.height = rows->height;
        layout.format = rows->bits == 8    ? base::PixelFormat::indexed8
                        : rows->bits == 24 ? base::PixelFormat::bgr24
                                           : base::PixelFormat::bgrx32;
        layout.colour_table = rows->colours;
        if (base::Status s = sink.begin_rows(layout); !s) return s;
        // Whole rows a block, about a megabyte at a time.
        const auto stride = static_cast<std::size_t>(rows->stride);
        const std::size_t row_bytes =
            static_cast<std::size_t>(rows->width) * static_cast<std::size_t>(rows->bits / 8);
        const std::size_t per_block = std::max<std::size_t>(1, (std::size_t{1} << 20) / stride);
        std::vector<std::uint8_t> block(per_block * stride);
        for (int i = 0; i < rows->height;) {
            const int n = static_cast<int>(
                std::min<std::size_t>(per_block, static_cast<std::size_t>(rows->height - i)));
            // The last row need not be padded.
            const std::size_t want = static_cast<std::size_t>(n - 1) * stride + row_bytes;
            if (file.read(block.data(), want) != want) return file.read_error();
            if (i + n < rows->height &&
                file.read(block.data() + want, stride - row_bytes) != stride - row_bytes) {
                return file.read_error();
            }
            for (int j = 0; j < n; ++j, ++i) {
                const int y = rows->top_down ? i : rows->height - 1 - i;
                std::memcpy(sink.row_buffer(y), block.data() + static_cast<std::size_t>(j) * stride,
                            row_bytes);
                sink.row_done(y);
            }
        }
        return sink.finish_rows();
    }
};

}  // namespace

std::unique_ptr<Decoder> make_bmp_decoder() { return std::make_unique<BmpDecoder>(); }

}  // namespace decoders
