// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmark's pictures: made from a fixed seed, row by row, so that every
// run of the benchmark reads the same bytes, and so that pictures far larger
// than memory allows to hold twice can still be written and checked.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

using Rgb = std::uint32_t;  // red bits 0-7, green 8-15, blue 16-23

// Fills out with the colours of row y (row 0 at the top), width pixels.
using RowSource = std::function<void(int y, Rgb* out)>;

// A picture of at most 256 colours, described by a palette and one palette
// index per pixel. Rows can be asked for in any order.
class IndexedPicture {
  public:
    virtual ~IndexedPicture() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Distinct colours; every index a row holds is below palette().size().
    virtual const std::vector<Rgb>& palette() const = 0;
    // Palette indices of row y (row 0 at the top), width() bytes.
    virtual void row(int y, std::uint8_t* out) const = 0;
    // Colours of row y, width() values: by default the palette's colours of
    // the row's indices. The true-colour writers take the colours from here.
    virtual void colour_row(int y, Rgb* out) const;
};

// Flat shapes on horizontal bands: long runs, about 200 colours. The picture
// scales with its size, so a larger one has longer runs, not more detail.
class CartoonPicture final : public IndexedPicture {
  public:
    CartoonPicture(int width, int height);
    int width() const override { return width_; }
    int height() const override { return height_; }
    const std::vector<Rgb>& palette() const override { return palette_; }
    void row(int y, std::uint8_t* out) const override;

  private:
    struct Shape {
        bool ellipse;
        double cx, cy, rx, ry;  // in fractions of the picture's width and height
        std::uint8_t index;
    };
    int width_;
    int height_;
    std::vector<Rgb> palette_;
    std::vector<Shape> shapes_;
};

// Every pixel an independent random index into 256 colours: runs are rare, so
// raw pixel data wins.
class DitherPicture final : public IndexedPicture {
  public:
    DitherPicture(int width, int height);
    int width() const override { return width_; }
    int height() const override { return height_; }
    const std::vector<Rgb>& palette() const override { return palette_; }
    void row(int y, std::uint8_t* out) const override;

  private:
    int width_;
    int height_;
    std::vector<Rgb> palette_;
};

// A photograph's look for the colour-reduction inputs: smooth colour
// gradients under value noise at three scales and a fine grain, well over a
// million colours at 4096 × 4096. Rows can be asked for in any order.
class PhotoPicture {
  public:
    PhotoPicture(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
    void colour_row(int y, Rgb* out) const;

  private:
    // Random levels at the corners of a square grid, one grid a channel,
    // blended smoothly in between; `weight` of the texture's whole range.
    struct Octave {
        int cells;
        double weight;
        std::vector<float> corners;       // (cells + 1)² per channel
        std::vector<int> column_cell;     // per column: the grid cell
        std::vector<float> column_blend;  // per column: smoothstep weight within it
    };
    int width_;
    int height_;
    std::vector<Octave> octaves_;
    // The gradient's sine terms split by column: sin and cos of 2π·k·u per channel.
    std::array<std::vector<double>, 3> column_sin_, column_cos_;
};

// Grey levels of a textured picture for the JPEG inputs: row y into width() bytes.
void grey_row(int width, int height, int y, std::uint8_t* out);

// The input files. Each writer returns false after printing why on stderr.
bool write_png_rgb(const std::string& path, const IndexedPicture& picture);
bool write_png_rgb(const std::string& path, int width, int height, const RowSource& rows);
bool write_png_palette(const std::string& path, const IndexedPicture& picture);
bool write_bmp8(const std::string& path, const IndexedPicture& picture);
bool write_bmp24(const std::string& path, const IndexedPicture& picture);
bool write_tga(const std::string& path, const IndexedPicture& picture, bool run_length);
bool write_grey_jpeg(const std::string& path, int width, int height, bool progressive);

}  // namespace bench
