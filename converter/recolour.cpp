// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/recolour.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <variant>

#include "base/limits.hpp"
#include "converter/index_sink.hpp"
#include "decoders/load.hpp"
#include "format-cpp/reader.hpp"
#include "palette/palette.hpp"
#include "palette/palette_file.hpp"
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
        base::rgb_row(
            picture.row(y), picture.format(), picture.colour_table(), 0, picture.width(),
            out + static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width()));
    }
    return block;
}

palette::Pixels pixels_of(base::MemoryBlock& block, int width, int height) {
    return {reinterpret_cast<std::uint32_t*>(block.data()), width, height};
}

}  // namespace

namespace {

// Palette files of other tools are small; a larger file can only be a
// picture, or a KPAL file whose palette is in its first bytes.
constexpr std::uint64_t k_max_palette_text = std::uint64_t{1} << 20;
constexpr std::size_t k_kpal_palette_bytes = format::k_header_size + 3 * 256;

std::vector<base::Rgb> colours_of(const format::Picture& picture) {
    return std::vector<base::Rgb>(picture.palette.begin(),
                                  picture.palette.begin() + picture.palette_size);
}

base::Result<std::vector<base::Rgb>> kpal_palette(std::span<const std::uint8_t> head) {
    format::MemorySource source(head);
    format::Picture picture;
    if (format::read_kpal_palette(source, picture) == format::ReadStatus::not_kpal)
        return make_error(ErrorKind::malformed, "not a KPAL file");
    if (picture.palette_size < 1)
        return make_error(ErrorKind::malformed, "the KPAL file holds no colours");
    return colours_of(picture);
}

// A picture as a palette: its colour table, entry for entry, when it has
// one (whatever its pixels hold); else its colours in order of first
// occurrence.
base::Result<std::vector<base::Rgb>> picture_palette(const std::string& path) {
    class TableOrColours final : public decoders::PictureSink {
      public:
        base::Status put_picture(base::Bitmap picture) override {
            table = picture.file_table();
            return colours.put_picture(std::move(picture));
        }
        base::Status begin_rows(const decoders::RowLayout& layout) override {
            table = layout.file_table;
            return colours.begin_rows(layout);
        }
        std::uint8_t* row_buffer(int y) override { return colours.row_buffer(y); }
        void row_done(int y) override { colours.row_done(y); }
        base::Status finish_rows() override { return colours.finish_rows(); }
        void put_runs(int y, std::span<const decoders::Run> runs) override {
            colours.put_runs(y, runs);
        }
        IndexSink colours;
        base::FileTable table;
    } sink;
    base::Warnings warnings;
    if (base::Status s = decoders::load_picture(path, sink, warnings); !s) {
        if (s.error().message != decoders::not_a_picture_text()) return s.error();
        return make_error(ErrorKind::malformed,
                          "neither a palette file (KPAL, GIMP, JASC-PAL, RIFF, hex list, Adobe "
                          "colour table) nor a picture this program reads");
    }
    if (!warnings.empty())
        return make_error(ErrorKind::malformed, "the picture is damaged: " + warnings.lines()[0]);
    const base::FileTable& table = sink.table;
    if (table.entries > 0)
        return std::vector<base::Rgb>(table.colours.begin(), table.colours.begin() + table.entries);
    if (sink.colours.too_many_colours()) {
        return make_error(ErrorKind::too_large, "a picture of " +
                                                    std::to_string(sink.colours.colour_count()) +
                                                    " colours cannot be a palette (at most 256)");
    }
    const auto colours = sink.colours.palette();
    return std::vector<base::Rgb>(colours.begin(), colours.end());
}

// "sprites" for "art/sprites.gpl": the palette's name in formats that have one.
std::string name_without_extension(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

class BlockSink final : public format::ByteSink {
  public:
    explicit BlockSink(platform::OutputFile& file) : file_(file) {}
    void write(const std::uint8_t* data, std::size_t n) override { file_.write(data, n); }

  private:
    platform::OutputFile& file_;
};

}  // namespace

base::Result<std::vector<base::Rgb>> read_palette_file(const std::string& path) {
    auto opened = platform::InputFile::open(path);
    if (!opened) return opened.error();
    platform::InputFile& file = opened.value();
    if (file.size() > k_max_palette_text) {
        std::array<std::uint8_t, k_kpal_palette_bytes> head{};
        const std::size_t got = file.read(head.data(), head.size());
        if (file.failed()) return file.read_error();
        if (got >= 4 && std::memcmp(head.data(), "LAPK", 4) == 0)
            return kpal_palette({head.data(), got});
        return picture_palette(path);
    }
    auto data = file.read_all();
    if (!data) return data.error();
    const std::span<const std::uint8_t> bytes = data.value().bytes();
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "LAPK", 4) == 0) return kpal_palette(bytes);
    if (const auto kind = palette::recognise(bytes)) {
        auto read = palette::read_palette(*kind, bytes);
        if (auto* why = std::get_if<std::string>(&read))
            return make_error(ErrorKind::malformed,
                              std::string(palette::kind_name(*kind)) + ", " + *why);
        return std::get<std::vector<base::Rgb>>(std::move(read));
    }
    return picture_palette(path);
}

bool palette_file_name_known(const std::string& path) {
    return palette::kind_for_name(path).has_value() ||
           (path.size() >= 5 && (path.compare(path.size() - 5, 5, ".kpal") == 0 ||
                                 path.compare(path.size() - 5, 5, ".KPAL") == 0));
}

base::Status write_palette_file(const std::string& path, std::span<const base::Rgb> palette,
                                std::optional<int> transparent) {
    if (palette.empty() || palette.size() > 256)
        return make_error(ErrorKind::malformed, "a palette holds 1 to 256 colours");
    auto created = platform::OutputFile::create(path);
    if (!created) return created.error();
    platform::OutputFile& file = created.value();
    if (const auto kind = palette::kind_for_name(path)) {
        const std::string name = name_without_extension(path);
        const auto bytes = palette::write_palette(*kind, palette, name, transparent);
        file.write(bytes.data(), bytes.size());
    } else {
        std::array<std::uint8_t, 256> indices{};
        for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>(i);
        BlockSink sink(file);
        const int count = static_cast<int>(palette.size());
        format::write_kpal(sink, count, 1, palette, {indices.data(), palette.size()});
    }
    return file.commit();
}

bool put_key_first(base::Rgb key, std::vector<base::Rgb>& palette, format::IndexMap& map) {
    const auto at = std::find(palette.begin(), palette.end(), key);
    if (at == palette.end()) {
        if (palette.size() >= 256) return false;
        palette.insert(palette.begin(), key);
        for (std::uint8_t& m : map) m = static_cast<std::uint8_t>(m + 1);
        return true;
    }
    const auto place = static_cast<std::uint8_t>(at - palette.begin());
    std::rotate(palette.begin(), at, at + 1);
    for (std::uint8_t& m : map) {
        if (m == place) {
            m = 0;
        } else if (m < place) {
            ++m;
        }
    }
    return true;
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

namespace {

// The rows of a top-down index block in pixel order, the bottom row first.
class BottomUpRows final : public format::IndexRows {
  public:
    BottomUpRows(const base::MemoryBlock& indices, int width, int height)
        : indices_(indices), width_(static_cast<std::size_t>(width)), height_(height) {}
    std::span<const std::uint8_t> row(int k) const override {
        return {indices_.data() + static_cast<std::size_t>(height_ - 1 - k) * width_, width_};
    }

  private:
    const base::MemoryBlock& indices_;
    std::size_t width_;
    int height_;
};

// libimagequant's palette put in order of first occurrence in pixel order,
// the key first: only the colours that pixels use, each once. When two
// entries hold the same colour their indices are joined in the block itself,
// so that the map stays one to one.
void order_palette(Recoloured& r, int width, int height, std::optional<base::Rgb> key) {
    std::vector<base::Rgb> ordered;
    if (key) ordered.push_back(*key);
    std::array<bool, 256> seen{};     // bytes of the block met so far
    std::array<bool, 257> claimed{};  // indices of the ordered palette given to a byte
    std::size_t left = r.palette.size();
    bool joined = false;
    const std::size_t w = static_cast<std::size_t>(width);
    for (int y = height - 1; y >= 0 && left > 0; --y) {
        const std::uint8_t* row = r.indices.data() + static_cast<std::size_t>(y) * w;
        for (std::size_t x = 0; x < w && left > 0; ++x) {
            const std::uint8_t b = row[x];
            if (seen[b]) continue;
            seen[b] = true;
            --left;
            const auto at = std::find(ordered.begin(), ordered.end(), r.palette[b]);
            const auto index = static_cast<std::size_t>(at - ordered.begin());
            if (at == ordered.end()) ordered.push_back(r.palette[b]);
            joined = joined || claimed[index];
            claimed[index] = true;
            r.map[b] = static_cast<std::uint8_t>(index);
        }
    }
    r.palette = std::move(ordered);
    if (!joined) return;
    std::uint8_t* p = r.indices.data();
    for (std::size_t i = 0; i < r.indices.size(); ++i) p[i] = r.map[p[i]];
    for (std::size_t i = 0; i < r.map.size(); ++i) r.map[i] = static_cast<std::uint8_t>(i);
}

base::Result<base::MemoryBlock> index_block(int width, int height) {
    base::MemoryBlock indices = platform::allocate_block(
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height), false);
    if (!indices)
        return make_error(ErrorKind::out_of_memory, "not enough memory for the palette indices");
    return indices;
}

}  // namespace

base::Result<Recoloured> reduce_colours(base::MemoryBlock colours, int width, int height, int count,
                                        bool dither, std::optional<base::Rgb> key) {
    auto indices = index_block(width, height);
    if (!indices) return indices.error();
    Recoloured r;
    r.indices = std::move(indices.value());
    if (base::Status s = palette::reduce_to_indices(
            pixels_of(colours, width, height), {count, dither, key}, r.palette, r.indices.data());
        !s) {
        return make_error(ErrorKind::out_of_memory,
                          "cannot reduce the colours: " + s.error().message);
    }
    colours = base::MemoryBlock{};  // back before the palette is ordered
    order_palette(r, width, height, key);
    return r;
}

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
    for (std::size_t i = 0; i < r.map.size(); ++i) r.map[i] = static_cast<std::uint8_t>(i);
    return r;
}

base::Result<Recoloured> reduce_picture(base::Bitmap picture, int colours, bool dither,
                                        std::optional<base::Rgb> key) {
    const int width = picture.width();
    const int height = picture.height();
    auto block = colours_to_change(std::move(picture));
    if (!block) return block.error();
    return reduce_colours(std::move(block.value()), width, height, colours, dither, key);
}

base::Result<Recoloured> map_picture(base::Bitmap picture, const std::vector<base::Rgb>& palette,
                                     bool dither, std::optional<base::Rgb> key) {
    const int width = picture.width();
    const int height = picture.height();
    auto block = colours_to_change(std::move(picture));
    if (!block) return block.error();
    return map_colours(std::move(block.value()), width, height, palette, dither, key);
}

std::optional<std::vector<std::uint8_t>> map_each_colour(std::span<const base::Rgb> colours,
                                                         const std::vector<base::Rgb>& palette,
                                                         bool dither,
                                                         std::optional<base::Rgb> key) {
    if (colours.empty()) return std::nullopt;
    std::vector<std::uint32_t> row(colours.begin(), colours.end());
    std::vector<std::uint8_t> indices(row.size());
    const palette::Pixels pixels{row.data(), static_cast<int>(row.size()), 1};
    if (!palette::map_to_indices(pixels, palette, false, key, indices.data())) return std::nullopt;
    for (std::size_t i = 0; dither && i < indices.size(); ++i) {
        if (palette[indices[i]] != colours[i]) return std::nullopt;
    }
    return indices;
}

bool write_recoloured(format::ByteSink& sink, const Recoloured& picture, int width, int height) {
    return format::write_kpal(sink, width, height, picture.palette,
                              BottomUpRows(picture.indices, width, height), picture.map);
}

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
