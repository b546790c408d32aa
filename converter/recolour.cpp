// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/recolour.hpp"

#include "base/limits.hpp"
#include "palette/palette.hpp"
#include "platform/memory.hpp"

namespace converter {
namespace {

using base::ErrorKind;
using base::make_error;

// The picture's colours as one Rgb value a pixel, row 0 (the top) first, in a
// block of width × height × 4 bytes.
base::Result<base::MemoryBlock> rgb_pixels(const base::Bitmap& picture) {
    // The size is computed with a check, since width × height × 4 may not fit; no block is asked
    // for in that case.
    const auto bytes = base::checked_size(static_cast<std::size_t>(picture.width()),
                                          static_cast<std::size_t>(picture.height()), 4);
    if (!bytes) return make_error(ErrorKind::too_large, "picture too large");
    base::MemoryBlock block = platform::allocate_block(*bytes, false);
    if (!block)
        return make_error(ErrorKind::out_of_memory,
                          "not enough memory to change the picture's colours");
    auto* out = reinterpret_cast<std::uint32_t*>(block.data());
    for (int y = 0; y < picture.height(); ++y) {
        // Each row starts y × width values into the block, without padding: at width 5, row 2
        // starts at value 10. Pictures of every format come out in this one layout.
        base::rgb_row(
            picture.row(y), picture.format(), picture.colour_table(), 0, picture.width(),
            out + static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width()));
    }
    return block;
}

// Only a view: the block keeps ownership and must outlive the use of the result, and width and
// height must be those it was filled with.
palette::Pixels pixels_of(base::MemoryBlock& block, int width, int height) {
    return {reinterpret_cast<std::uint32_t*>(block.data()), width, height};
}

// The picture's colours as one Rgb value a pixel, the picture's own memory
// given back: what reduction and mapping work on.
base::Result<base::MemoryBlock> colours_to_change(base::Bitmap picture) {
    // Checked before any memory is taken, so an oversized picture fails with a message about its
    // size.
    if (auto problem = recolour_size_problem(picture.width(), picture.height()))
        return make_error(ErrorKind::too_large, *problem);
    // The picture is a parameter by value, so it is freed once the copy is made; until then both
    // are in memory.
    return rgb_pixels(picture);
}

// The rows of a top-down index block in pixel order, the bottom row first.
class BottomUpRows final : public format::IndexRows {
  public:
    // Keeps a reference to the block, which must outlive this object.
    BottomUpRows(const base::MemoryBlock& indices, int width, int height)
        : indices_(indices), width_(static_cast<std::size_t>(width)), height_(height) {}
    std::span<const std::uint8_t> row(int k) const override {
        // Counts rows from the bottom: at height 4, k = 0 gives stored row 3 and k = 3 gives row
        // 0.
        return {indices_.data() + static_cast<std::size_t>(height_ - 1 - k) * width_, width_};
    }

  private:
    const base::MemoryBlock& indices_;
    std::size_t width_;
    int height_;
};

// One byte a pixel, with both sides widened before they are multiplied, so the product is not
// formed in int.
base::Result<base::MemoryBlock> index_block(int width, int height) {
    base::MemoryBlock indices = platform::allocate_block(
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height), false);
    if (!indices)
        return make_error(ErrorKind::out_of_memory, "not enough memory for the palette indices");
    return indices;
}

}  // namespace

std::uint64_t max_recolour_pixels() { return palette::max_pixels(); }

// The limit is on the number of pixels, so a long, narrow picture may pass with a side longer than
// the one the message names.
std::optional<std::string> recolour_size_problem(int width, int height) {
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <=
        max_recolour_pixels()) {
        return std::nullopt;
    }
    // Finds the largest square within the limit for the message: a limit of 10 pixels would give
    // side 3, as 4 x 4 is 16. It runs only on the way to an error.
    std::uint64_t side = 1;
    while ((side + 1) * (side + 1) <= max_recolour_pixels()) ++side;
    return "picture size " + std::to_string(width) + " x " + std::to_string(height) +
           " is too large to change its colours (at most " + std::to_string(side) + " x " +
           std::to_string(side) + " pixels)";
}

// Takes the colours over, so their memory can be given back halfway. Width and height must match
// the block, which carries no size in pixels itself.
base::Result<Recoloured> reduce_colours(base::MemoryBlock colours, int width, int height, int count,
                                        bool dither, std::optional<base::Rgb> key) {
    // Allocated while the colours are still held, so both blocks, 5 bytes a pixel together, exist
    // during the reduction.
    auto indices = index_block(width, height);
    if (!indices) return indices.error();
    Recoloured r;
    r.indices = std::move(indices.value());
    if (base::Status s = palette::reduce_to_indices(
            pixels_of(colours, width, height), {count, dither, key}, r.palette, r.indices.data());
        !s) {
        // Every failure of the reduction is passed on as out_of_memory, with its own text kept in
        // the message.
        return make_error(ErrorKind::out_of_memory,
                          "cannot reduce the colours: " + s.error().message);
    }
    colours = base::MemoryBlock{};  // back before the palette is ordered
    // Has to follow the reduction, since it works on the palette and indices that were just filled
    // in.
    palette::order_palette(r, width, height, key);
    return r;
}

// Unlike reduce_colours, the palette is given and its order is kept, so there is no ordering step.
base::Result<Recoloured> map_colours(base::MemoryBlock colours, int width, int height,
                                     const std::vector<base::Rgb>& palette, bool dither,
                                     std::optional<base::Rgb> key) {
    auto indices = index_block(width, height);
    if (!indices) return indices.error();
    Recoloured r;
    r.indices = std::move(indices.value());
    if (base::Status s = palette::map_to_indices(pixels_of(colours, width, height), palette, dither,
                                                 key, r.indices.data());
        !s) {
        return make_error(ErrorKind::out_of_memory, "cannot map the colours: " + s.error().message);
    }
    r.palette = palette;
    // Each index stands for itself, 7 for 7: write_recoloured passes the map along with the
    // palette, and here the palette has not been rearranged.
    for (std::size_t i = 0; i < r.map.size(); ++i) r.map[i] = static_cast<std::uint8_t>(i);
    return r;
}

base::Result<Recoloured> reduce_picture(base::Bitmap picture, int colours, bool dither,
                                        std::optional<base::Rgb> key) {
    // Both sides are read before the picture is moved away, as the block that replaces it does not
    // know them.
    const int width = picture.width();
    const int height = picture.height();
    auto block = colours_to_change(std::move(picture));
    if (!block) return block.error();
    return reduce_colours(std::move(block.value()), width, height, colours, dither, key);
}

// Same path as reduce_picture, with the size check and the conversion shared through
// colours_to_change; only the last step differs.
base::Result<Recoloured> map_picture(base::Bitmap picture, const std::vector<base::Rgb>& palette,
                                     bool dither, std::optional<base::Rgb> key) {
    const int width = picture.width();
    const int height = picture.height();
    auto block = colours_to_change(std::move(picture));
    if (!block) return block.error();
    return map_colours(std::move(block.value()), width, height, palette, dither, key);
}

// Indices are stored from the top row down, but the writer takes the bottom row first, so they go
// through BottomUpRows. That temporary lives until write_kpal returns. Width and height must be
// those the picture was recoloured with.
bool write_recoloured(format::ByteSink& sink, const Recoloured& picture, int width, int height) {
    return format::write_kpal(sink, width, height, picture.palette,
                              BottomUpRows(picture.indices, width, height), picture.map);
}

// Only adds the picture's colours to the shared palette and produces no indices; the block of
// pixels is freed on return. A picture over the size limit fails before shared is touched.
base::Status add_to_shared(base::Bitmap picture, palette::SharedPalette& shared) {
    const int width = picture.width();
    const int height = picture.height();
    auto block = colours_to_change(std::move(picture));
    if (!block) return block.error();
    if (base::Status s = shared.add(pixels_of(block.value(), width, height)); !s)
        return make_error(ErrorKind::out_of_memory,
                          "cannot count the colours: " + s.error().message);
    return {};
}

}  // namespace converter
