// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the KPAL icon: a dark rounded tile holding a 4 × 4 palette of colour
// swatches. One description of the shapes gives both the scalable SVG and the
// PNG sizes, so the two never drift apart.
//
//   draw_icon svg FILE         writes the SVG
//   draw_icon png SIZE FILE    writes a SIZE × SIZE RGBA PNG
#include <png.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The design lives on a 64 × 64 grid.
constexpr double k_grid = 64;
constexpr double k_tile_origin = 4, k_tile_size = 56, k_tile_radius = 6;
constexpr double k_swatch_origin = 9, k_swatch_step = 12, k_swatch_size = 10;
constexpr std::uint32_t k_tile_colour = 0x2e3436;

// Swatch colours, row by row from the top, as 0xRRGGBB.
constexpr std::array<std::uint32_t, 16> k_swatches = {
    0xcc0000, 0xf57900, 0xedd400, 0x73d216,  //
    0x3465a4, 0x75507b, 0xc17d11, 0xeeeeec,  //
    0x4e9a06, 0x204a87, 0x5c3566, 0x8f5902,  //
    0xef2929, 0xfcaf3e, 0x729fcf, 0xbabdb6,
};

bool in_rounded_tile(double x, double y) {
    const double lo = k_tile_origin, hi = k_tile_origin + k_tile_size, r = k_tile_radius;
    if (x < lo || x >= hi || y < lo || y >= hi) return false;
    // Distance to the nearest corner centre decides inside the corner squares.
    const double cx = x < lo + r ? lo + r : (x > hi - r ? hi - r : x);
    const double cy = y < lo + r ? lo + r : (y > hi - r ? hi - r : y);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// Colour at a point of the grid; false outside the tile (transparent).
bool colour_at(double x, double y, std::uint32_t& colour) {
    if (!in_rounded_tile(x, y)) return false;
    colour = k_tile_colour;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            const double sx = k_swatch_origin + column * k_swatch_step;
            const double sy = k_swatch_origin + row * k_swatch_step;
            if (x >= sx && x < sx + k_swatch_size && y >= sy && y < sy + k_swatch_size) {
                colour = k_swatches[static_cast<std::size_t>(row * 4 + column)];
            }
        }
    }
    return true;
}

std::string hex(std::uint32_t colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(colour));
    return text;
}

bool write_svg(const char* path) {
    std::string svg =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 "
        "64\">\n";
    auto number = [](double v) { return std::to_string(static_cast<int>(v)); };
    svg += "  <rect x=\"" + number(k_tile_origin) + "\" y=\"" + number(k_tile_origin) +
           "\" width=\"" + number(k_tile_size) + "\" height=\"" + number(k_tile_size) + "\" rx=\"" +
           number(k_tile_radius) + "\" fill=\"" + hex(k_tile_colour) + "\"/>\n";
    for (int i = 0; i < 16; ++i) {
        const double x = k_swatch_origin + (i % 4) * k_swatch_step;
        const double y = k_swatch_origin + (i / 4) * k_swatch_step;
        svg += "  <rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" +
               number(k_swatch_size) + "\" height=\"" + number(k_swatch_size) + "\" fill=\"" +
               hex(k_swatches[static_cast<std::size_t>(i)]) + "\"/>\n";
    }
    svg += "</svg>\n";
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(svg.data(), 1, svg.size(), f) == svg.size();
    return std::fclose(f) == 0 && ok;
}

// Each pixel averages 4 × 4 samples, so edges and corners are smooth at
// every size.
bool write_png(int size, const char* path) {
    constexpr int k_samples = 4;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) *
                                   4);
    const double scale = k_grid / size;
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            double red = 0, green = 0, blue = 0, cover = 0;
            for (int sy = 0; sy < k_samples; ++sy) {
                for (int sx = 0; sx < k_samples; ++sx) {
                    std::uint32_t c = 0;
                    const double x = (px + (sx + 0.5) / k_samples) * scale;
                    const double y = (py + (sy + 0.5) / k_samples) * scale;
                    if (!colour_at(x, y, c)) continue;
                    red += (c >> 16) & 0xFF;
                    green += (c >> 8) & 0xFF;
                    blue += c & 0xFF;
                    cover += 1;
                }
            }
            std::uint8_t* out = &rgba[(static_cast<std::size_t>(py) * size + px) * 4];
            if (cover > 0) {
                out[0] = static_cast<std::uint8_t>(red / cover + 0.5);
                out[1] = static_cast<std::uint8_t>(green / cover + 0.5);
                out[2] = static_cast<std::uint8_t>(blue / cover + 0.5);
            }
            out[3] = static_cast<std::uint8_t>(255 * cover / (k_samples * k_samples) + 0.5);
        }
    }
    // The simplified libpng interface reports errors as results; no set-jump here.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(size);
    image.height = static_cast<png_uint_32>(size);
    image.format = PNG_FORMAT_RGBA;
    const bool ok = png_image_write_to_file(&image, path, 0, rgba.data(), 0, nullptr) != 0;
    if (!ok) std::fprintf(stderr, "draw_icon: %s: %s\n", path, image.message);
    png_image_free(&image);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "svg") == 0) {
        if (write_svg(argv[2])) return 0;
        std::fprintf(stderr, "draw_icon: %s: cannot write the file\n", argv[2]);
        return 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "png") == 0) {
        int size = 0;
        const char* end = argv[2] + std::strlen(argv[2]);
        const auto [stop, error] = std::from_chars(argv[2], end, size);
        if (error == std::errc{} && stop == end && size >= 1 && size <= 1024)
            return write_png(size, argv[3]) ? 0 : 1;
    }
    std::fputs("usage: draw_icon svg FILE | draw_icon png SIZE FILE\n", stderr);
    return 2;
}
