// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/recolour.hpp"

#include <array>
#include <cstring>

#include "base/limits.hpp"
#include "converter/palette/palette.hpp"
#include "format/reader.hpp"
#include "platform/file.hpp"
#include "platform/memory.hpp"

namespace converter {
namespace {

using base::ErrorKind;
using base::make_error;

// The picture's colours as one Rgb value a pixel, row 0 (the top) first, in a
// block of width × height × 4 bytes.
base::Result<base::MemoryBlock> rgb_pixels(const base::Bitmap& picture) {
    const auto bytes = base::checked_size(static_cast<std::size_t>(picture.width()),
                                          static_cast<std::size_t>(picture.height()), 4);
    if (!bytes) return make_error(ErrorKind::too_large, "picture too large");
    base::MemoryBlock block = platform::allocate_block(*bytes, false);
    if (!block)
        return make_error(ErrorKind::out_of_memory,
                          "not enough memory to change the picture's colours");
    auto* out = reinterpret_cast<std::uint32_t*>(block.data());
    for (int y = 0; y < picture.height(); ++y) {
        const std::uint8_t* p = picture.row(y);
        std::uint32_t* row =
            out + static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width());
        switch (picture.format()) {
            case base::PixelFormat::bgr24:
                for (int x = 0; x < picture.width(); ++x, p += 3)
                    row[x] = base::rgb(p[2], p[1], p[0]);
                break;
            case base::PixelFormat::bgrx32:
                for (int x = 0; x < picture.width(); ++x, p += 4)
                    row[x] = base::rgb(p[2], p[1], p[0]);
                break;
            case base::PixelFormat::indexed8: {
                const auto& table = picture.colour_table();
                for (int x = 0; x < picture.width(); ++x) row[x] = table[p[x]];
                break;
            }
        }
    }
    return block;
}

palette::Pixels pixels_of(base::MemoryBlock& block, int width, int height) {
    return {reinterpret_cast<std::uint32_t*>(block.data()), width, height};
}

// Where each colour of a palette stands, first entry of equal ones: a small
// open-addressing table, so a pixel costs one probe or two.
class PaletteLookup {
  public:
    explicit PaletteLookup(const std::vector<base::Rgb>& palette) {
        slots_.fill(k_empty);
        for (std::size_t i = 0; i < palette.size(); ++i) {
            std::size_t s = slot(palette[i]);
            while (slots_[s] != k_empty && keys_[s] != palette[i]) s = (s + 1) & k_mask;
            if (slots_[s] == k_empty) {
                keys_[s] = palette[i];
                slots_[s] = static_cast<std::uint16_t>(i);
            }
        }
    }
    // The index of a colour that is in the palette.
    std::uint8_t operator()(base::Rgb colour) const {
        std::size_t s = slot(colour);
        while (slots_[s] != k_empty && keys_[s] != colour) s = (s + 1) & k_mask;
        return static_cast<std::uint8_t>(slots_[s] == k_empty ? 0 : slots_[s]);
    }

  private:
    static constexpr std::size_t k_size = 1024;
    static constexpr std::size_t k_mask = k_size - 1;
    static constexpr std::uint16_t k_empty = 0xFFFF;
    static std::size_t slot(base::Rgb c) { return ((c * 0x9E3779B1u) >> 22) & k_mask; }
    std::array<base::Rgb, k_size> keys_{};
    std::array<std::uint16_t, k_size> slots_{};
};

}  // namespace

base::Result<std::vector<base::Rgb>> read_palette_file(const std::string& path) {
    auto opened = platform::InputFile::open(path);
    if (!opened) return opened.error();
    format::Picture picture;
    const format::ReadStatus status = format::read_kpal_palette(opened.value(), picture);
    if (opened.value().failed()) return opened.value().read_error();
    if (status == format::ReadStatus::not_kpal)
        return make_error(ErrorKind::malformed, "not a KPAL file");
    if (picture.palette_size < 1)
        return make_error(ErrorKind::malformed, "the KPAL file holds no colours");
    return std::vector<base::Rgb>(picture.palette.begin(),
                                  picture.palette.begin() + picture.palette_size);
}

std::uint64_t max_recolour_pixels() { return palette::max_pixels(); }

std::optional<std::string> recolour_size_problem(int width, int height) {
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <=
        max_recolour_pixels()) {
        return std::nullopt;
    }
    std::uint64_t side = 1;
    while ((side + 1) * (side + 1) <= max_recolour_pixels()) ++side;
    return "picture size " + std::to_string(width) + " x " + std::to_string(height) +
           " is too large to change its colours (at most " + std::to_string(side) + " x " +
           std::to_string(side) + " pixels)";
}

namespace {

// The picture's colours as one Rgb value a pixel, the picture's own memory
// given back: what reduction and mapping work on.
base::Result<base::MemoryBlock> colours_to_change(base::Bitmap picture) {
    if (auto problem = recolour_size_problem(picture.width(), picture.height()))
        return make_error(ErrorKind::too_large, *problem);
    return rgb_pixels(picture);
}

}  // namespace

base::Result<base::Bitmap> reduce_picture(base::Bitmap picture, int colours, bool dither) {
    const int width = picture.width();
    const int height = picture.height();
    auto block = colours_to_change(std::move(picture));
    if (!block) return block.error();
    base::MemoryBlock& pixels = block.value();
    if (auto failed =
            palette::reduce_colours(pixels_of(pixels, width, height), {colours, dither})) {
        return make_error(ErrorKind::out_of_memory, "cannot reduce the colours: " + *failed);
    }
    // Red and blue change places in every pixel, and the block becomes a
    // top-down 32-bit bitmap (blue, green, red, 0) of the same bytes.
    auto* p = reinterpret_cast<std::uint32_t*>(pixels.data());
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t c = p[i];
        p[i] = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
    }
    std::uint8_t* row0 = pixels.data();
    return base::Bitmap::adopt(std::move(pixels), row0, static_cast<std::ptrdiff_t>(width) * 4,
                               width, height, base::PixelFormat::bgrx32);
}

base::Result<base::MemoryBlock> map_picture(base::Bitmap picture,
                                            const std::vector<base::Rgb>& palette, bool dither) {
    const int width = picture.width();
    const int height = picture.height();
    auto block = colours_to_change(std::move(picture));
    if (!block) return block.error();
    base::MemoryBlock& pixels = block.value();
    if (auto failed = palette::map_to_palette(pixels_of(pixels, width, height), palette, dither)) {
        return make_error(ErrorKind::out_of_memory, "cannot map the colours: " + *failed);
    }
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t count = w * static_cast<std::size_t>(height);
    base::MemoryBlock indices = platform::allocate_block(count, false);
    if (!indices)
        return make_error(ErrorKind::out_of_memory, "not enough memory for the palette indices");
    const PaletteLookup lookup(palette);
    const auto* colours = reinterpret_cast<const std::uint32_t*>(pixels.data());
    // Pixel order: the bottom row first.
    std::uint8_t* out = indices.data();
    for (int y = height - 1; y >= 0; --y) {
        const std::uint32_t* row = colours + static_cast<std::size_t>(y) * w;
        base::Rgb last = row[0];
        std::uint8_t last_index = lookup(last);
        for (std::size_t x = 0; x < w; ++x) {
            if (row[x] != last) {
                last = row[x];
                last_index = lookup(last);
            }
            *out++ = last_index;
        }
    }
    return indices;
}

}  // namespace converter
