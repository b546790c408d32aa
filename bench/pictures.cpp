// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/pictures.hpp"

// libjpeg's header uses size_t and FILE without including their headers.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>

namespace bench {
namespace {

// SplitMix64: a small generator whose sequence is the same everywhere.
struct Random {
    // The state is the whole generator: the same seed gives the same sequence, so the same
    // pictures come out on each run.
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53. The result is
    // at least 0 and below 1.
    double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
};

// Draws 24-bit colours and drops repeats until count are found, so the palette has no two equal
// entries. The linear search is cheap for the 200 and 256 colours used here. A count above 2^24
// could never be reached.
std::vector<Rgb> distinct_colours(int count, std::uint64_t seed) {
    Random random{seed};
    std::vector<Rgb> colours;
    while (static_cast<int>(colours.size()) < count) {
        const Rgb c = static_cast<Rgb>(random.next() & 0xFFFFFF);
        if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
    }
    return colours;
}

// An Rgb holds red in the low byte, then green, then blue: 0x0000FF is pure red and 0xFF0000 pure
// blue. Writers take the channels apart with these three functions, since PNG wants red first and
// BMP and TGA want blue first.
std::uint8_t red(Rgb c) { return static_cast<std::uint8_t>(c); }
std::uint8_t green(Rgb c) { return static_cast<std::uint8_t>(c >> 8); }
std::uint8_t blue(Rgb c) { return static_cast<std::uint8_t>(c >> 16); }

// Closes the file on the early returns, where the result of fclose no longer matters; finish
// handles the path where it does.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Prints its own message and returns null on failure, so callers just return false.
File create(const std::string& path) {
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) std::fprintf(stderr, "bench: cannot create %s\n", path.c_str());
    return f;
}

// The writers ignore what fwrite returns and rely on this check: ferror remembers an earlier
// failure, and fclose can still fail while flushing. release hands the pointer over so that the
// deleter does not close it again. When ferror is already set, fclose is not reached here and the
// deleter closes the file.
bool finish(File f, const std::string& path) {
    const bool ok = std::ferror(f.get()) == 0 && std::fclose(f.release()) == 0;
    if (!ok) std::fprintf(stderr, "bench: cannot write %s\n", path.c_str());
    return ok;
}

// Low byte first whatever the machine's byte order: 0x1234 is stored as 34 12. put32 builds on it,
// so 0x01020304 becomes 04 03 02 01.
void put16(std::vector<std::uint8_t>& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// libpng reports errors by a long jump; this frame holds nothing with a destructor.
bool png_write_rows(std::FILE* f, const IndexedPicture& picture, bool palette,
                    std::uint8_t* index_row, Rgb* colour_row, std::uint8_t* out_row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // libpng errors after this point land here. The row buffers belong to write_png, whose vectors
    // are destroyed in the normal way once this returns false.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    const int w = picture.width();
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(picture.height()),
                 8, palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Room for the most entries an 8-bit palette image can have, so picture.palette() must not
    // hold more than 256 colours.
    png_color entries[256];
    if (palette) {
        const auto& colours = picture.palette();
        for (std::size_t i = 0; i < colours.size(); ++i) {
            entries[i].red = red(colours[i]);
            entries[i].green = green(colours[i]);
            entries[i].blue = blue(colours[i]);
        }
        // The palette has to be set before png_write_info, which writes the chunks that precede
        // the image data.
        png_set_PLTE(png, info, entries, static_cast<int>(colours.size()));
    }
    png_write_info(png, info);
    for (int y = 0; y < picture.height(); ++y) {
        if (palette) {
            picture.row(y, index_row);
            png_write_row(png, index_row);
            continue;
        }
        picture.colour_row(y, colour_row);
        for (int x = 0; x < w; ++x) {
            const Rgb c = colour_row[x];
            out_row[3 * x] = red(c);
            out_row[3 * x + 1] = green(c);
            out_row[3 * x + 2] = blue(c);
        }
        png_write_row(png, out_row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Owns the file and the three row buffers on behalf of png_write_rows. With palette set, index_row
// alone is used; otherwise colour_row receives the colours and out_row their R, G, B bytes.
bool write_png(const std::string& path, const IndexedPicture& picture, bool palette) {
    File f = create(path);
    if (!f) return false;
    std::vector<std::uint8_t> index_row(picture.width());
    std::vector<Rgb> colour_row(picture.width());
    std::vector<std::uint8_t> out_row(static_cast<std::size_t>(picture.width()) * 3);
    if (!png_write_rows(f.get(), picture, palette, index_row.data(), colour_row.data(),
                        out_row.data())) {
        std::fprintf(stderr, "bench: libpng failed on %s\n", path.c_str());
        return false;
    }
    return finish(std::move(f), path);
}

}  // namespace

// The general way to get colours: fetch the indices and look each one up. Every index that row
// yields must lie below the palette's size, as the lookup is not checked. A picture without a
// palette has to override this, as ColourRows does.
void IndexedPicture::colour_row(int y, Rgb* out) const {
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(width()));
    row(y, indices.data());
    for (int x = 0; x < width(); ++x) out[x] = palette()[indices[x]];
}

// The shapes are drawn once, from a fixed seed and in fractions of the picture's size, so the same
// layout appears at any width and height.
CartoonPicture::CartoonPicture(int width, int height)
    : width_(width), height_(height), palette_(distinct_colours(200, 0xC0FFEE)) {
    Random random{42};
    for (int i = 0; i < 160; ++i) {
        Shape s{};
        // The order of the draws is part of the picture: adding, removing or swapping one changes
        // the shapes that follow.
        s.ellipse = (random.next() & 1) != 0;
        s.cx = random.unit();
        s.cy = random.unit();
        // Radii run from 0.01 to just under 0.15. They are never zero, which row needs when it
        // divides by ry.
        s.rx = 0.01 + 0.14 * random.unit();
        s.ry = 0.01 + 0.14 * random.unit();
        // Shapes use entries 24 to 199 (24 + 175 at most), which leaves the first 24 to the
        // background and stays inside the 200-colour palette.
        s.index = static_cast<std::uint8_t>(24 + random.next() % 176);
        shapes_.push_back(s);
    }
}

void CartoonPicture::row(int y, std::uint8_t* out) const {
    // The row's centre as a fraction of the height. With height 48, row 0 gives v * 24 = 0.25 and
    // band 0; row 47 gives 23.75, capped to band 23.
    const double v = (y + 0.5) / height_;
    // 24 background bands, palette entries 0 to 23, then the shapes painted in order.
    std::memset(out, static_cast<int>(std::min(23.0, v * 24.0)), static_cast<std::size_t>(width_));
    for (const Shape& s : shapes_) {
        // Distance from the shape's centre in units of its vertical radius; at 1 or beyond the row
        // misses the shape. The strict limits also keep the square root below positive.
        const double dy = (v - s.cy) / s.ry;
        if (dy <= -1.0 || dy >= 1.0) continue;
        // Half the shape's width on this row: at dy = 0.6 an ellipse is 0.8 of rx wide to each
        // side, while a rectangle keeps the full rx.
        const double half = s.ellipse ? s.rx * std::sqrt(1.0 - dy * dy) : s.rx;
        const long x0 = std::max(0L, std::lround((s.cx - half) * width_));
        const long x1 = std::min(static_cast<long>(width_), std::lround((s.cx + half) * width_));
        // A shape beyond the left or right edge, or too thin to cover a pixel, gives x1 <= x0.
        // Without the test a negative length would turn into a huge size_t.
        if (x1 > x0) std::memset(out + x0, s.index, static_cast<std::size_t>(x1 - x0));
    }
}

// With 256 palette entries any byte is a valid index, so row can use random bytes as they come.
DitherPicture::DitherPicture(int width, int height)
    : width_(width), height_(height), palette_(distinct_colours(256, 0xD17E)) {}

void DitherPicture::row(int y, std::uint8_t* out) const {
    // Seeding from y makes a row independent of the others: rows can be asked for in any order, or
    // twice, with the same result.
    Random random{0xABCDEF00ull + static_cast<std::uint64_t>(y)};
    for (int x = 0; x < width_; x += 8) {
        // One 64-bit draw serves eight pixels, lowest byte first. At width 10 the second draw
        // supplies two pixels and its other bytes are dropped.
        std::uint64_t bits = random.next();
        for (int i = 0; i < 8 && x + i < width_; ++i, bits >>= 8)
            out[x + i] = static_cast<std::uint8_t>(bits);
    }
}

// Works out in advance whatever depends on the column alone, so that colour_row has only the row's
// share left to compute. The texture is a sum of three noise grids, from coarse to fine.
PhotoPicture::PhotoPicture(int width, int height) : width_(width), height_(height) {
    Random random{0x9407011};
    const int cells[] = {8, 32, 128};
    // The weights add up to 1, so the summed texture stays in the 0 to 1 range of the corner
    // values.
    const double weights[] = {0.6, 0.3, 0.1};
    for (int o = 0; o < 3; ++o) {
        Octave octave{cells[o], weights[o], {}, {}, {}};
        // A grid has one more corner than cells on each side, as the last cell needs a far edge. 8
        // cells give 9 × 9 = 81 corners, and one grid per channel makes 243.
        const std::size_t side = static_cast<std::size_t>(cells[o]) + 1;
        for (std::size_t i = 0; i < 3 * side * side; ++i)
            octave.corners.push_back(static_cast<float>(random.unit()));
        for (int x = 0; x < width; ++x) {
            const double at = (x + 0.5) / width * cells[o];
            // The cap keeps cell + 1 a valid corner even if rounding brings the position up to the
            // last edge.
            const int cell = std::min(cells[o] - 1, static_cast<int>(at));
            const double t = at - cell;
            octave.column_cell.push_back(cell);
            // The smoothstep curve: t = 0.25 gives 0.15625. Its slope is zero at 0 and 1, so no
            // crease shows where two cells meet.
            octave.column_blend.push_back(static_cast<float>(t * t * (3 - 2 * t)));
        }
        octaves_.push_back(std::move(octave));
    }
    for (int c = 0; c < 3; ++c) {
        for (int x = 0; x < width; ++x) {
            // The channels get 1, 1.3 and 1.6 waves across the width, so their gradients drift
            // apart and the hue changes along a row.
            const double angle = 6.283185307179586 * (x + 0.5) / width * (1 + 0.3 * c);
            column_sin_[c].push_back(std::sin(angle));
            column_cos_[c].push_back(std::cos(angle));
        }
    }
}

void PhotoPicture::colour_row(int y, Rgb* out) const {
    const double v = (y + 0.5) / height_;
    // Per channel: sin(2π(k·u + 0.7·v) + 2c) · cos(3.1·v − c), the sine split by column and row.
    double row_sin[3], row_cos[3], row_scale[3];
    // sin(a + b) = sin a · cos b + cos a · sin b, with a from the column and b from the row. The
    // pixel loop therefore needs two multiplications where it would need a sine.
    for (int c = 0; c < 3; ++c) {
        const double phase = 6.283185307179586 * 0.7 * v + 2.0 * c;
        row_sin[c] = std::sin(phase);
        row_cos[c] = std::cos(phase);
        // At most 0.35 either way, which holds the gradient between 0.15 and 0.85.
        row_scale[c] = 0.35 * std::cos(3.1 * v - c);
    }
    // The corner rows above and below the current pixel row, with the vertical blend between them.
    // The pointers lead into octave.corners and copy nothing.
    struct RowOctave {
        const float* top;
        const float* bottom;
        float blend;
    };
    // Indexed by octave, then channel. The first bound must match the number of octaves the
    // constructor builds.
    RowOctave rows[3][3];
    for (std::size_t o = 0; o < octaves_.size(); ++o) {
        const Octave& octave = octaves_[o];
        const double at = v * octave.cells;
        const int cell = std::min(octave.cells - 1, static_cast<int>(at));
        const double t = at - cell;
        const std::size_t side = static_cast<std::size_t>(octave.cells) + 1;
        for (int c = 0; c < 3; ++c) {
            // The channel grids lie one after another. With 8 cells, channel 1 starts at corner
            // 81; in cell row 2 its top corners start at 99 and its bottom ones at 108.
            const float* grid = octave.corners.data() + c * side * side;
            rows[o][c] = {grid + cell * side, grid + (cell + 1) * side,
                          static_cast<float>(t * t * (3 - 2 * t))};
        }
    }
    // The grain has its own seed per row, so this method too gives the same row whatever was asked
    // for before.
    Random grain{0x5EED0000ull + static_cast<std::uint64_t>(y)};
    for (int x = 0; x < width_; ++x) {
        const std::uint64_t bits = grain.next();
        Rgb pixel = 0;
        for (int c = 0; c < 3; ++c) {
            const double wave = column_sin_[c][x] * row_cos[c] + column_cos_[c][x] * row_sin[c];
            const double gradient = 0.5 + row_scale[c] * wave;
            double texture = 0;
            for (std::size_t o = 0; o < octaves_.size(); ++o) {
                const Octave& octave = octaves_[o];
                const RowOctave& r = rows[o][c];
                const int i = octave.column_cell[x];
                const float s = octave.column_blend[x];
                // Bilinear interpolation: blend along x on the upper and the lower corner row,
                // then between the two results along y.
                const float top = r.top[i] + (r.top[i + 1] - r.top[i]) * s;
                const float bottom = r.bottom[i] + (r.bottom[i + 1] - r.bottom[i]) * s;
                texture += octave.weight * (top + (bottom - top) * r.blend);
            }
            // Mixes 55% gradient with 45% texture and adds grain from -8 to 7, taken from a
            // separate byte of bits for each channel. Gradient 0.6 and texture 0.4 give 0.51 ×
            // 255, rounded to 130, so the level lies between 122 and 137.
            const int level =
                static_cast<int>(std::lround(255 * (0.55 * gradient + 0.45 * texture))) +
                static_cast<int>((bits >> (8 * c)) & 15) - 8;
            // The clamp guarantees that a level fits its own byte and cannot spill into the
            // neighbouring channel.
            pixel |= static_cast<Rgb>(std::clamp(level, 0, 255)) << (8 * c);
        }
        out[x] = pixel;
    }
}

void grey_row(int width, int height, int y, std::uint8_t* out) {
    // A slow gradient under fine noise: grey changes from one pixel to the next.
    Random random{0x6E7ull * 1000003ull + static_cast<std::uint64_t>(y)};
    for (int x = 0; x < width; ++x) {
        // The integer divisions add at most 159 and 39, so with noise up to 15 the sum is at most
        // 40 + 159 + 39 + 15 = 253 and fits a byte.
        const int base = 40 + (160 * x) / width + (40 * y) / height;
        out[x] = static_cast<std::uint8_t>(base + static_cast<int>(random.next() % 16));
    }
}

bool write_png_rgb(const std::string& path, const IndexedPicture& picture) {
    return write_png(path, picture, false);
}

namespace {

// Colours given row by row, for the true-colour PNG writer, which asks for
// nothing but size and colour rows.
class ColourRows final : public IndexedPicture {
  public:
    ColourRows(int w, int h, const RowSource& rows) : w_(w), h_(h), rows_(rows) {}
    int width() const override { return w_; }
    int height() const override { return h_; }
    // The empty palette and the zero indices exist to satisfy the interface; write_png asks for
    // neither when its palette argument is false.
    const std::vector<Rgb>& palette() const override { return none_; }
    void row(int, std::uint8_t* out) const override {
        std::memset(out, 0, static_cast<std::size_t>(w_));
    }
    void colour_row(int y, Rgb* out) const override { rows_(y, out); }

  private:
    int w_, h_;
    // A reference, not a copy: the caller's row source must outlive this object. In write_png_rgb
    // the temporary lives just until write_png returns.
    const RowSource& rows_;
    std::vector<Rgb> none_;
};

}  // namespace

bool write_png_rgb(const std::string& path, int width, int height, const RowSource& rows) {
    return write_png(path, ColourRows(width, height, rows), false);
}
bool write_png_palette(const std::string& path, const IndexedPicture& picture) {
    return write_png(path, picture, true);
}

bool write_bmp8(const std::string& path, const IndexedPicture& picture) {
    const int w = picture.width(), h = picture.height();
    // BMP rows are padded to a multiple of 4 bytes: width 5 takes 8, width 8 stays at 8.
    const std::uint32_t stride = (static_cast<std::uint32_t>(w) + 3) & ~3u;
    // File header, info header and a full table of 256 four-byte entries: the pixels start at byte
    // 1078. The loop that writes the table must therefore write all 256, with black for entries
    // the palette lacks.
    const std::uint32_t offset = 14 + 40 + 256 * 4;
    std::vector<std::uint8_t> head;
    head.push_back('B');
    head.push_back('M');
    put32(head, offset + stride * static_cast<std::uint32_t>(h));
    put32(head, 0);
    put32(head, offset);
    put32(head, 40);
    put32(head, static_cast<std::uint32_t>(w));
    put32(head, static_cast<std::uint32_t>(h));  // positive height: bottom row first
    put16(head, 1);
    put16(head, 8);
    put32(head, 0);  // BI_RGB
    put32(head, stride * static_cast<std::uint32_t>(h));
    // Pixels per metre, across and down, about 72 per inch.
    put32(head, 2835);
    put32(head, 2835);
    put32(head, static_cast<std::uint32_t>(picture.palette().size()));
    put32(head, 0);
    for (int i = 0; i < 256; ++i) {
        const Rgb c = i < static_cast<int>(picture.palette().size()) ? picture.palette()[i] : 0;
        // Colour table entries are stored blue, green, red and a reserved zero.
        head.push_back(blue(c));
        head.push_back(green(c));
        head.push_back(red(c));
        head.push_back(0);
    }
    File f = create(path);
    if (!f) return false;
    std::fwrite(head.data(), 1, head.size(), f.get());
    // The buffer is stride long but the picture fills w bytes, so the padding keeps its zeros.
    std::vector<std::uint8_t> row(stride, 0);
    for (int y = h - 1; y >= 0; --y) {
        picture.row(y, row.data());
        std::fwrite(row.data(), 1, row.size(), f.get());
    }
    return finish(std::move(f), path);
}

bool write_bmp24(const std::string& path, const IndexedPicture& picture) {
    const int w = picture.width(), h = picture.height();
    // Three bytes per pixel, rounded up to a multiple of 4: width 5 needs 15 bytes and takes 16.
    const std::uint32_t stride = (static_cast<std::uint32_t>(w) * 3 + 3) & ~3u;
    std::vector<std::uint8_t> head;
    head.push_back('B');
    head.push_back('M');
    put32(head, 54 + stride * static_cast<std::uint32_t>(h));
    put32(head, 0);
    // The pixels follow the 14 and 40 header bytes directly, as a 24-bit BMP needs no colour
    // table.
    put32(head, 54);
    put32(head, 40);
    put32(head, static_cast<std::uint32_t>(w));
    put32(head, static_cast<std::uint32_t>(h));
    put16(head, 1);
    put16(head, 24);
    put32(head, 0);
    put32(head, stride * static_cast<std::uint32_t>(h));
    put32(head, 2835);
    put32(head, 2835);
    put32(head, 0);
    put32(head, 0);
    File f = create(path);
    if (!f) return false;
    std::fwrite(head.data(), 1, head.size(), f.get());
    std::vector<Rgb> colours(static_cast<std::size_t>(w));
    std::vector<std::uint8_t> row(stride, 0);
    for (int y = h - 1; y >= 0; --y) {
        picture.colour_row(y, colours.data());
        for (int x = 0; x < w; ++x) {
            const Rgb c = colours[x];
            row[3 * x] = blue(c);
            row[3 * x + 1] = green(c);
            row[3 * x + 2] = red(c);
        }
        std::fwrite(row.data(), 1, row.size(), f.get());
    }
    return finish(std::move(f), path);
}

bool write_tga(const std::string& path, const IndexedPicture& picture, bool run_length) {
    const int w = picture.width(), h = picture.height();
    std::vector<std::uint8_t> head;
    head.push_back(0);                    // no image id
    head.push_back(0);                    // no colour map
    head.push_back(run_length ? 10 : 2);  // true colour, run-length or not
    for (int i = 0; i < 5; ++i)
        head.push_back(0);  // no colour map: first entry, length, entry size
    put16(head, 0);
    put16(head, 0);
    // The header has 16 bits for each side, so neither may exceed 65535.
    put16(head, static_cast<unsigned>(w));
    put16(head, static_cast<unsigned>(h));
    head.push_back(24);
    head.push_back(0);  // origin at the bottom left: bottom row first
    File f = create(path);
    if (!f) return false;
    std::fwrite(head.data(), 1, head.size(), f.get());
    std::vector<Rgb> indices(static_cast<std::size_t>(w));  // the row's colours
    std::vector<std::uint8_t> out;
    // Enough for the worst case, a packet byte plus three colour bytes for every pixel, so the
    // vector does not grow inside the row loop; clear keeps its capacity.
    out.reserve(static_cast<std::size_t>(w) * 4 + 8);
    for (int y = h - 1; y >= 0; --y) {
        picture.colour_row(y, indices.data());
        out.clear();
        auto put_pixel = [&](Rgb c) {
            out.push_back(blue(c));
            out.push_back(green(c));
            out.push_back(red(c));
        };
        if (!run_length) {
            for (int x = 0; x < w; ++x) put_pixel(indices[x]);
        } else {
            // Packets end at row ends: repeat packets for runs of 2 or more,
            // raw packets for the pixels between them, at most 128 pixels each.
            int x = 0;
            while (x < w) {
                int run = 1;
                while (x + run < w && run < 128 && indices[x + run] == indices[x]) ++run;
                if (run >= 2) {
                    // The high bit marks a repeat packet and the low seven bits hold the length
                    // minus one: a run of 5 is 0x84 and the longest, 128, is 0xFF. One pixel
                    // follows.
                    out.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
                    put_pixel(indices[x]);
                    x += run;
                    continue;
                }
                // Extends the raw packet until the next pixel starts a run. For A B C C it takes A
                // and B, stops because C equals its neighbour, and leaves the two Cs for a repeat
                // packet. A lone last pixel has no neighbour and joins the raw packet.
                int n = 1;
                while (x + n < w && n < 128 &&
                       (x + n + 1 >= w || indices[x + n + 1] != indices[x + n]))
                    ++n;
                out.push_back(static_cast<std::uint8_t>(n - 1));
                for (int i = 0; i < n; ++i) put_pixel(indices[x + i]);
                x += n;
            }
        }
        std::fwrite(out.data(), 1, out.size(), f.get());
    }
    return finish(std::move(f), path);
}

namespace {

// As libjpeg sees just the jpeg_error_mgr, it must remain the first member for the cast in
// jpeg_error_exit to find jump.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void jpeg_error_exit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// libjpeg reports errors by a long jump; this frame holds nothing with a destructor.
bool jpeg_write_rows(std::FILE* f, int width, int height, bool progressive, std::uint8_t* row) {
    jpeg_compress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = jpeg_error_exit;
    // Armed before jpeg_create_compress so that a failure there is caught as well. The row buffer
    // belongs to write_grey_jpeg and is released there.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, f);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    // Picks its defaults from in_color_space, so the input description must be set before it, and
    // quality and progression after it.
    jpeg_set_defaults(&info);
    // TRUE limits the quantization values to the 8-bit range that baseline JPEG allows.
    jpeg_set_quality(&info, 90, TRUE);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < height; ++y) {
        // Each row is made just before it is compressed, so a single row buffer serves a picture
        // of any height.
        grey_row(width, height, y, row);
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

// Keeps the file and the row vector out of the frame that libjpeg may jump within, so their
// destructors run on failure as well as on success.
bool write_grey_jpeg(const std::string& path, int width, int height, bool progressive) {
    File f = create(path);
    if (!f) return false;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
    if (!jpeg_write_rows(f.get(), width, height, progressive, row.data())) {
        std::fprintf(stderr, "bench: libjpeg failed on %s\n", path.c_str());
        return false;
    }
    return finish(std::move(f), path);
}

}  // namespace bench
