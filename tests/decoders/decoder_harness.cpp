// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/decoders/decoder_harness.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dirent.h>
#endif

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>

#include "decoders/jpeg.hpp"
#include "decoders/png.hpp"
#include "decoders/tga.hpp"
#include "format-cpp/writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_helpers.hpp"

namespace decoder_tests {
namespace {

using testing_support::VectorSink;

// Keeps what a decoder hands over in the Decoded record's memory.
class RecordingSink final : public decoders::PictureSink {
  public:
    // The sink keeps a reference to out, so the record has to outlive it.
    RecordingSink(Decoded& out, std::uint8_t fill) : out_(out), fill_(fill) {}

    // A picture handed over whole is copied into the same layout that rows use, so Decoded reads
    // both kinds of delivery alike.
    base::Status put_picture(base::Bitmap picture) override {
        layout(picture.width(), picture.height());
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const Rgb c = picture.pixel(x, y);
                std::uint8_t* p =
                    out_.memory.data() + static_cast<std::size_t>(y) * out_.stride + 3 * x;
                // Bytes are stored blue, green, red: rgb(1, 2, 3) becomes 3, 2, 1, which
                // Decoded::at turns round again.
                p[0] = static_cast<std::uint8_t>(c >> 16);
                p[1] = static_cast<std::uint8_t>(c >> 8);
                p[2] = static_cast<std::uint8_t>(c);
            }
        }
        return {};
    }
    base::Status begin_rows(const decoders::RowLayout& l) override {
        if (l.format == base::PixelFormat::bgrx32) ADD_FAILURE() << "rows of 32 bits";
        layout(l.width, l.height);
        indexed_ = l.format == base::PixelFormat::indexed8;
        out_.indexed = indexed_;
        table_ = l.colour_table;
        // One entry per pixel, so row_done writes exactly width * 3 bytes and leaves the row's
        // padding alone.
        entries_.assign(static_cast<std::size_t>(l.width), 0);
        return {};
    }
    // Rows of colour-table entries go through a row of their own and are
    // recorded as their colours.
    std::uint8_t* row_buffer(int y) override {
        // One entry row serves the whole picture, so it is cleared for each request; an entry the
        // decoder skips then takes colour 0 of the table, not a leftover from the row before.
        if (indexed_) {
            std::fill(entries_.begin(), entries_.end(), std::uint8_t{0});
            return entries_.data();
        }
        // Other rows are written in place and not cleared here, so a row asked for again still has
        // its earlier pixels.
        return out_.memory.data() + static_cast<std::size_t>(y) * out_.stride;
    }
    void row_done(int y) override {
        if (!indexed_) return;
        std::uint8_t* p = out_.memory.data() + static_cast<std::size_t>(y) * out_.stride;
        // An entry is one byte and the table has 256 colours, so the lookup stays in range. The
        // whole row is replaced, so an indexed row must be complete between row_buffer and
        // row_done.
        for (std::uint8_t e : entries_) {
            const Rgb c = table_[e];
            *p++ = static_cast<std::uint8_t>(c >> 16);
            *p++ = static_cast<std::uint8_t>(c >> 8);
            *p++ = static_cast<std::uint8_t>(c);
        }
    }
    base::Status finish_rows() override { return {}; }

  private:
    // Rows start black; the bytes after each row's pixels keep the fill.
    void layout(int width, int height) {
        out_.width = width;
        out_.height = height;
        out_.pixel_bytes = 3;
        // Adding width & 3 bytes makes the stride a multiple of 4: width 3 gives 9 + 3 = 12, width
        // 5 gives 15 + 1 = 16, and width 4 gives 12 with no padding. run_decoder repeats this
        // formula for its size limit.
        out_.stride = std::size_t(width) * 3 + (width & 3);
        out_.memory.assign(out_.stride * height, fill_);
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = out_.memory.data() + static_cast<std::size_t>(y) * out_.stride;
            std::fill(row, row + static_cast<std::size_t>(width) * 3, std::uint8_t{0});
        }
    }

    Decoded& out_;
    std::uint8_t fill_;
    bool indexed_ = false;
    std::array<Rgb, 256> table_{};
    Bytes entries_;
};

}  // namespace

Format tga_decoder() { return {decoders::tga::sniff, decoders::tga::make_decoder}; }
Format png_decoder() { return {decoders::png::sniff, decoders::png::make_decoder}; }
Format jpeg_decoder() { return {decoders::jpeg::sniff, decoders::jpeg::make_decoder}; }

// Does no range check: x and y must lie inside the picture, and memory must have been laid out.
Rgb Decoded::at(int x, int y) const {
    const std::uint8_t* p = memory.data() + static_cast<std::size_t>(y) * stride +
                            static_cast<std::size_t>(x) * pixel_bytes;
    return rgb(p[2], p[1], p[0]);
}

// Row 0 comes first. A failed decode gives an empty list, even if some rows had already been
// recorded.
std::vector<Rgb> Decoded::pixels() const {
    std::vector<Rgb> out;
    if (!decoded) return out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out.push_back(at(x, y));
    return out;
}

// Collects the bytes behind each row's pixels, which still equal the fill unless something wrote
// past the end of a row. A 5 x 3 picture gives 3 bytes, one per row.
Bytes Decoded::padding() const {
    Bytes out;
    if (!decoded) return out;
    for (int y = 0; y < height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * stride;
        out.insert(out.end(),
                   memory.begin() + static_cast<std::ptrdiff_t>(row + width * pixel_bytes),
                   memory.begin() + static_cast<std::ptrdiff_t>(row + stride));
    }
    return out;
}

// Takes one decoder through sniff, open and decode, and returns the record as it stands at the
// first step that stops.
Decoded run_decoder(Format format, const Bytes& file, std::uint8_t fill, std::size_t max_bytes) {
    Decoded out;
    const std::span<const std::uint8_t> bytes(file);
    // A file shorter than the sniff length is passed whole, since first() must not be asked for
    // more than the span holds.
    if (!format.sniff(bytes.first(std::min(bytes.size(), decoders::k_sniff_bytes)))) return out;
    decoders::MemorySource source(bytes);
    std::unique_ptr<decoders::Decoder> decoder = format.make();
    auto opened = decoder->open(source);
    if (!opened) {
        out.verdict = Verdict::refused;
        out.refusal = opened.error().message;
        return out;
    }
    out.verdict = Verdict::accepted;
    out.result = 1;
    out.width = opened.value().width;
    out.height = opened.value().height;
    // The size stays in the record, but nothing is decoded. Within these limits stride * height is
    // at most 98304 * 32767, which fits even in 32 unsigned bits.
    if (out.width < 1 || out.height < 1 || out.width > 32767 || out.height > 32767) return out;
    const std::size_t stride = std::size_t(out.width) * 3 + (out.width & 3);
    if (stride * out.height > max_bytes) return out;
    RecordingSink sink(out, fill);
    base::Status decoded = decoder->decode(sink, out.warnings);
    if (!decoded) out.failure = decoded.error().message;
    out.decoded = decoded.ok();
    return out;
}

// Builds the palette in order of first appearance, scanning from the bottom row up. With red red
// red above blue blue red, the palette is blue, red and the indices are 0 0 1 1 1 1. Callers keep
// to 256 colours, because an index is one byte.
Bytes expected_kpal(int width, int height, const std::vector<Rgb>& pixels) {
    std::vector<format::Rgb> palette;
    Bytes indices;
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = pixels[static_cast<std::size_t>(y) * width + x];
            std::size_t i = 0;
            while (i < palette.size() && palette[i] != c) ++i;
            if (i == palette.size()) palette.push_back(c);
            indices.push_back(static_cast<std::uint8_t>(i));
        }
    }
    VectorSink sink;
    format::write_kpal(sink, width, height, palette, indices);
    return sink.bytes;
}

// Useful for comparing two counts within one process; -1 means that the count could not be taken.
int open_descriptors() {
#ifdef _WIN32
    // Windows counts the process's handles, among them those of open files.
    DWORD handles = 0;
    return ::GetProcessHandleCount(::GetCurrentProcess(), &handles) ? static_cast<int>(handles)
                                                                    : -1;
#else
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    // With 0, 1 and 2 open, the listing also shows the one opendir made: 4 - 1 = 3.
    return count - 1;  // the directory's own descriptor
#endif
}

std::filesystem::path corpus_file(const std::string& relative) {
    const auto dir = testing_support::corpus_dir();
    // An absent corpus stays an empty path, so callers can test for it with empty(); joining would
    // give a non-empty relative path.
    return dir.empty() ? dir : dir / relative;
}

// Compares only the pixels both lists have, so a difference in length goes unnoticed and an empty
// list gives 0.
int max_channel_difference(const std::vector<Rgb>& a, const std::vector<Rgb>& b) {
    int worst = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = std::abs(static_cast<int>((a[i] >> shift) & 0xFF) -
                                   static_cast<int>((b[i] >> shift) & 0xFF));
            if (d > worst) worst = d;
        }
    }
    return worst;
}

}  // namespace decoder_tests
