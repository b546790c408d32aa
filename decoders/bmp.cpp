// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoders/bmp.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "base/byte_reader.hpp"
#include "decoders/dib.hpp"

namespace decoders::bmp {

// The bitmap file's own messages; those of its picture are the DIB reader's.
namespace text {
const char* const k_file_header_cut_short = "file header cut short";
const char* const k_no_signature = "no \"BM\" signature";
}  // namespace text

using base::Bitmap;
using base::ByteReader;
using base::ErrorKind;
using base::make_error;
using base::Result;
using platform::FileData;

// The 14-byte file header: "BM", file size u32, two reserved u16, pixel data
// offset u32. The file size and the reserved fields are not trusted (many
// writers get them wrong); the info header follows at byte 14.
Result<Bitmap> decode_file(FileData file, base::Warnings* warnings,
                           std::optional<base::Rgb> transparent) {
    const std::span<const std::uint8_t> bytes = file.bytes();
    ByteReader r(bytes);
    const std::uint8_t b = r.u8();
    const std::uint8_t m = r.u8();
    r.skip(8);  // file size, reserved
    const std::uint32_t pixels_at = r.u32le();
    if (r.failed()) return make_error(ErrorKind::truncated, text::k_file_header_cut_short);
    if (b != 'B' || m != 'M') return make_error(ErrorKind::malformed, text::k_no_signature);
    const dib::Place place{bytes, r.position(), pixels_at, false, transparent};
    return dib::decode(std::move(file), place, warnings);
}

namespace {

class BmpDecoder final : public Decoder {
  public:
    // Uncompressed 8, 24 and 32-bit pictures whose pixel data are all there
    // are streamed: open reads their headers, decode their rows from the file
    // in blocks. Every other picture is decoded by open from a copy of the
    // file and handed over whole.
    base::Result<Size> open(ByteSource& source) override {
        source_ = &source;
        if (auto rows = streamed(source)) {
            rows_ = *rows;
            return Size{rows_->width, rows_->height};
        }
        if (!source.seek(0)) return source.read_error();
        auto copy = source.read_all();
        if (!copy) return copy.error();
        auto decoded = decode_file(std::move(copy.value()), &found_, options().transparent);
        if (!decoded) return decoded.error();
        picture_ = std::move(decoded.value());
        return Size{picture_.width(), picture_.height()};
    }

    base::Status decode(PictureSink& sink, base::Warnings& warnings) override {
        if (rows_) return stream(*rows_, sink, warnings);
        for (const std::string& line : found_.lines()) warnings.add(line);
        return sink.put_picture(std::move(picture_));
    }

  private:
    // The layout of a picture to stream, read from the file's headers and
    // colour table; nothing for any other picture.
    static std::optional<dib::StreamedRows> streamed(ByteSource& file) {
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
        return dib::streamed_rows(head, k_file_header, pixels_at, file.size());
    }

    // The rows, from where the file says they start.
    base::Status stream(const dib::StreamedRows& rows, PictureSink& sink,
                        base::Warnings& warnings) {
        ByteSource& file = *source_;
        RowLayout layout;
        layout.width = rows.width;
        layout.height = rows.height;
        layout.format = rows.bits == 8    ? base::PixelFormat::indexed8
                        : rows.bits == 24 ? base::PixelFormat::bgr24
                                          : base::PixelFormat::bgrx32;
        layout.colour_table = rows.colours;
        if (rows.bits == 8)
            layout.file_table = {
                static_cast<int>(std::min<std::uint64_t>(rows.stored_colours, 256)), rows.colours};
        if (base::Status s = sink.begin_rows(layout); !s) return s;
        if (!file.seek(rows.pixels_at)) return file.read_error();
        // Whole rows a block, about a megabyte at a time.
        const auto stride = static_cast<std::size_t>(rows.stride);
        const std::size_t row_bytes =
            static_cast<std::size_t>(rows.width) * static_cast<std::size_t>(rows.bits / 8);
        const std::size_t per_block = std::max<std::size_t>(1, (std::size_t{1} << 20) / stride);
        std::vector<std::uint8_t> block(per_block * stride);
        std::uint8_t largest = 0;  // index, of a picture whose colour table is short
        for (int i = 0; i < rows.height;) {
            const int n = static_cast<int>(
                std::min<std::size_t>(per_block, static_cast<std::size_t>(rows.height - i)));
            // The last row need not be padded.
            const std::size_t want = static_cast<std::size_t>(n - 1) * stride + row_bytes;
            if (file.read(block.data(), want) != want) return file.read_error();
            if (i + n < rows.height &&
                file.read(block.data() + want, stride - row_bytes) != stride - row_bytes) {
                return file.read_error();
            }
            for (int j = 0; j < n; ++j, ++i) {
                const int y = rows.top_down ? i : rows.height - 1 - i;
                const std::uint8_t* row = block.data() + static_cast<std::size_t>(j) * stride;
                if (rows.stored_colours < 256)
                    largest = std::max(largest, *std::max_element(row, row + row_bytes));
                std::memcpy(sink.row_buffer(y), row, row_bytes);
                sink.row_done(y);
            }
        }
        if (largest >= rows.stored_colours) warnings.add(dib::past_the_table(rows.stored_colours));
        return sink.finish_rows();
    }

    ByteSource* source_ = nullptr;
    std::optional<dib::StreamedRows> rows_;
    Bitmap picture_;
    base::Warnings found_;  // by open, while it decoded the copy
};

}  // namespace

bool sniff(std::span<const std::uint8_t> first) {
    return first.size() >= 2 && first[0] == 'B' && first[1] == 'M';
}

std::unique_ptr<Decoder> make_decoder() { return std::make_unique<BmpDecoder>(); }

}  // namespace decoders::bmp
