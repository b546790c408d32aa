// SPDX-License-Identifier: GPL-3.0-or-later
// The thumbnail provider's reader (plugins/windows-thumbnail/thumbnail.cpp),
// which has no Windows call, on Linux and under the sanitizers: whatever the
// bytes and however they are handed over, the thumbnail is libkpal's decode of
// the file sampled by nearest neighbour, pixels not decoded black, or an
// error.
#include "tests/plugins/windows-thumbnail/kpal_bytes.hpp"
#include "thumbnail.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The file in pieces of a fixed size, or a failure after some bytes.
class PieceSource final : public kpal_thumbnail::ByteSource {
  public:
    // Keeps only a reference to `data`, so the bytes must outlive the source. With the default
    // `fail_after` the source ends normally and never fails.
    PieceSource(const Bytes& data, std::size_t piece, std::size_t fail_after = SIZE_MAX)
        : data_(data), piece_(piece), fail_after_(fail_after) {}
    // Returns the number of bytes copied, 0 at the end of the file and -1 on failure. The limit is
    // checked before copying, so a piece may run past it: with pieces of 7 and a limit of 10, full
    // reads give 14 bytes before the failure.
    std::ptrdiff_t read(unsigned char* buffer, std::size_t size) override {
        if (at_ >= fail_after_) return -1;
        // `at_` never passes the file's size, so the subtraction cannot wrap.
        const std::size_t n = std::min({size, piece_, data_.size() - at_});
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at_), n, buffer);
        at_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }

  private:
    const Bytes& data_;
    std::size_t piece_;
    std::size_t fail_after_;
    std::size_t at_ = 0;
};

struct Drawn {
    kpal_status status = KPAL_BAD_ARGUMENT;
    kpal_thumbnail::Size size;
    std::vector<std::uint32_t> pixels;
};

// Drives the reader in the order it needs: header first, then the box fitted to its size, then the
// drawing. When the header is refused, `pixels` stays empty and only `status` means anything.
Drawn draw(const Bytes& file, int box, std::size_t piece, std::size_t fail_after = SIZE_MAX) {
    PieceSource source(file, piece, fail_after);
    kpal_thumbnail::ThumbnailReader reader(source);
    Drawn d;
    d.status = reader.read_header();
    if (d.status != KPAL_OK) return d;
    d.size = kpal_thumbnail::fit_box(reader.width(), reader.height(), box);
    d.pixels.resize(static_cast<std::size_t>(d.size.width) * d.size.height);
    d.status = reader.draw(d.size, d.pixels.data());
    return d;
}

// What the thumbnail must show: libkpal's whole-file decode, sampled.
void expect_libkpal_sampled(const Bytes& file, int box, const Drawn& d, const char* what) {
    kpal_info info{};
    kpal_status head = kpal_read_header(file.data(), file.size(), &info);
    if (head != KPAL_OK) {
        EXPECT_EQ(d.status, head) << what;
        return;
    }
    std::vector<unsigned char> indices(static_cast<std::size_t>(info.width) * info.height);
    const kpal_status status =
        kpal_decode(file.data(), file.size(), &info, indices.data(), indices.size());
    ASSERT_EQ(d.status, status) << what;
    ASSERT_TRUE(status == KPAL_OK || status == KPAL_NOT_ENOUGH_DATA) << what;
    const kpal_thumbnail::Size size = kpal_thumbnail::fit_box(info.width, info.height, box);
    ASSERT_EQ(d.size.width, size.width) << what;
    ASSERT_EQ(d.size.height, size.height) << what;
    // Wrong pixels are counted, so that a bad picture gives one failure and not thousands.
    int wrong = 0;
    for (int y = 0; y < size.height; ++y) {
        const int sy = kpal_thumbnail::sample_at(y, size.height, info.height);
        for (int x = 0; x < size.width; ++x) {
            const int sx = kpal_thumbnail::sample_at(x, size.width, info.width);
            // decoded counts pixels in file order, from the bottom-left one.
            const std::uint64_t order =
                static_cast<std::uint64_t>(info.height - 1 - sy) * info.width + sx;
            // Opaque black unless the data reached the pixel. In a 3 x 2 picture the top-left
            // pixel has order 3, so with `decoded` 3 the whole top row must be black.
            std::uint32_t want = 0xFF000000u;
            if (order < info.decoded) {
                const unsigned char* p =
                    info.palette[indices[static_cast<std::size_t>(sy) * info.width + sx]];
                // An index is one byte and the palette has 256 entries, so an index past the
                // file's colours still reads inside the array. Colour 1 of `file_of` is 37, 254, 5
                // and gives 0xFF25FE05.
                want |= (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
            }
            wrong += d.pixels[static_cast<std::size_t>(y) * size.width + x] != want;
        }
    }
    EXPECT_EQ(wrong, 0) << what << " at box " << box;
}

Bytes file_of(int width, int height, int encoding, int colours, const Bytes& data) {
    std::vector<std::uint32_t> palette;
    for (int i = 0; i < colours; ++i) {
        // Green falls by one a colour, so even 256 colours all differ and a wrong index shows as a
        // wrong colour.
        palette.push_back(static_cast<std::uint32_t>((i * 37) & 0xFF) << 16 |
                          static_cast<std::uint32_t>(255 - i) << 8 |
                          static_cast<std::uint32_t>((i * 5) & 0xFF));
    }
    return testing_support::kpal_bytes(width, height, encoding, palette, data);
}

std::vector<Bytes> base_files() {
    Bytes runs;
    for (int i = 0; i < 120; ++i) {
        // Counts run from 1 to 254, never 0, and the indices from 0 to 8 fit the nine colours this
        // file gets.
        runs.push_back(static_cast<unsigned char>(1 + (i * 53) % 254));
        runs.push_back(static_cast<unsigned char>(i % 9));
    }
    Bytes raw(37 * 23);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<unsigned char>((i * 7) % 12);
    // The order matters: a later test takes entry 1. The first file's pairs paint 5 + 1 = 6
    // pixels, exactly 3 x 2, with the first run crossing a row end.
    return {
        file_of(3, 2, 1, 2, {5, 0, 1, 1}),
        file_of(101, 67, 1, 9, runs),         // pairs across rows, data ending early
        file_of(37, 23, 0, 10, raw),          // raw, indices past the palette
        file_of(300, 5, 1, 3, {7, 1, 0, 2}),  // a count of 0 paints the rest
        file_of(1, 300, 0, 256, Bytes(300, 255)),
    };
}

TEST(ThumbnailReader, MatchesLibkpalWhateverThePieces) {
    for (const Bytes& file : base_files()) {
        for (int box : {1, 3, 17, 64, 256}) {
            // Single bytes split every field and pair, 7 does not divide the 16-byte header, and
            // 4096 is more than any base file holds.
            for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
                expect_libkpal_sampled(file, box, draw(file, box, piece), "base file");
            }
        }
    }
}

TEST(ThumbnailReader, DamagedFilesAreLibkpalsPictureOrItsError) {
    const std::vector<Bytes> bases = base_files();
    // The fixed seed gives the same files on every run, so a failure can be repeated.
    std::mt19937 random(2021);
    for (int i = 0; i < 2000; ++i) {
        Bytes f = bases[random() % bases.size()];
        testing_support::damage(f, random);
        const int box = 1 + static_cast<int>(random() % 200);
        expect_libkpal_sampled(f, box, draw(f, box, 1 + random() % 300), "damaged file");
        // A failed ASSERT leaves only the helper it stands in, so the loop has to stop itself.
        if (HasFatalFailure()) return;
    }
}

TEST(ThumbnailReader, AFailingSourceIsAReadError) {
    // Twenty pairs of 101 x 67 pixels: read to the end it is a picture whose
    // data end early, not so when the source fails instead of ending.
    Bytes file = base_files()[1];
    // Header, nine colours and 40 data bytes make 83 bytes. The twenty pairs paint 2470 of the
    // 6767 pixels.
    file.resize(16 + 3 * 9 + 40);
    ASSERT_EQ(draw(file, 64, 7).status, KPAL_NOT_ENOUGH_DATA);
    // The failures fall before the header, inside it, in the pixel data (which starts at byte 43),
    // and after the last byte, where a plain end would have been reported.
    for (std::size_t after : {std::size_t{0}, std::size_t{10}, std::size_t{50}, file.size()}) {
        EXPECT_EQ(draw(file, 64, 7, after).status, KPAL_READ_ERROR)
            << "after " << after << " bytes";
    }
}

TEST(ThumbnailReader, SizesOutsideTheLimitsAreRefusedBeforeAnyDrawing) {
    struct Case {
        const char* name;
        Bytes file;
        int width, height;
    };
    // The width -3 is stored as 65533 and must come back negative. The reader still reports the
    // sizes it refused, and 0 x 0 when the file stops before them.
    const Case cases[] = {
        {"width -3", file_of(-3, 2, 1, 2, {6, 0}), -3, 2},
        {"height 0", file_of(3, 0, 1, 2, {6, 0}), 3, 0},
        {"magic alone", {'L', 'A', 'P', 'K'}, 0, 0},
    };
    for (const Case& c : cases) {
        PieceSource source(c.file, 3);
        kpal_thumbnail::ThumbnailReader reader(source);
        EXPECT_EQ(reader.read_header(), KPAL_BAD_SIZE) << c.name;
        EXPECT_EQ(reader.width(), c.width) << c.name;
        EXPECT_EQ(reader.height(), c.height) << c.name;
    }
}

}  // namespace
