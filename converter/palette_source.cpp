// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/palette_source.hpp"

#include <array>
#include <cstdint>

#include "converter/index_sink.hpp"
#include "decoders/load.hpp"
#include "format-cpp/reader.hpp"
#include "format-cpp/writer.hpp"
#include "format/kpal.h"
#include "palette/palette_file.hpp"
#include "platform/file.hpp"

namespace converter {
namespace {

using base::ErrorKind;
using base::make_error;

// Palette files of other tools are small; a larger file can only be a
// picture, or a KPAL file whose palette is in its first bytes.
constexpr std::uint64_t k_max_palette_text = std::uint64_t{1} << 20;
// Enough for the header and the largest palette, 256 entries of 3 bytes (768 bytes), so one read
// of this size reaches every colour however many pixels follow.
constexpr std::size_t k_kpal_palette_bytes = format::k_header_size + 3 * 256;

bool is_kpal(std::span<const std::uint8_t> bytes) {
    return kpal_has_magic(bytes.data(), bytes.size()) != 0;
}

// Needs only the start of the file, so the caller may pass the whole file or just its first bytes.
// Only not_kpal is told apart by status; after any other status the number of colours decides.
base::Result<std::vector<base::Rgb>> kpal_palette(std::span<const std::uint8_t> head) {
    format::MemorySource source(head);
    format::Picture picture;
    if (format::read_kpal_palette(source, picture) == format::ReadStatus::not_kpal)
        return make_error(ErrorKind::malformed, "not a KPAL file");
    if (picture.palette_size < 1)
        return make_error(ErrorKind::malformed, "the KPAL file holds no colours");
    // Copies just the first palette_size entries, since picture, with the rest of its palette,
    // ends with this function.
    return std::vector<base::Rgb>(picture.palette.begin(),
                                  picture.palette.begin() + picture.palette_size);
}

// The colours of a picture: its colour table, as a file table, when it has
// one; else its colours as the index sink counts them.
class TableOrColours final : public decoders::PictureSink {
  public:
    // The table is read before the move, because afterwards the bitmap belongs to the index sink.
    base::Status put_picture(base::Bitmap picture) override {
        table = picture.file_table();
        return colours.put_picture(std::move(picture));
    }
    // A decoder that delivers rows brings its table with the layout, so it is kept here; the row
    // calls below go on unchanged for the index sink to count.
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
    // Zero entries means the picture has no table, and picture_palette then falls back on the
    // counted colours.
    base::FileTable table;
};

// A picture as a palette: its colour table, entry for entry, when it has
// one (whatever its pixels hold); else its colours in order of first
// occurrence.
base::Result<std::vector<base::Rgb>> picture_palette(const std::string& path) {
    TableOrColours sink;
    base::Warnings warnings;
    if (base::Status s = decoders::load_picture(path, sink, warnings); !s) {
        // The message text is what tells "no known picture" from other failures. Those pass
        // through as they are; this one is replaced, since the file was also tried as a palette by
        // then.
        if (s.error().message != decoders::not_a_picture_text()) return s.error();
        return make_error(ErrorKind::malformed,
                          "neither a palette file (KPAL, GIMP, JASC-PAL, RIFF, hex list, Adobe "
                          "colour table) nor a picture this program reads");
    }
    // One warning is enough to refuse: a picture read in part could give a palette with colours
    // missing and nobody would notice.
    if (!warnings.empty())
        return make_error(ErrorKind::malformed, "the picture is damaged: " + warnings.lines()[0]);
    const base::FileTable& table = sink.table;
    // Tested before the colour count, so a table of 16 entries gives 16 colours in table order,
    // repeated and unused ones included.
    if (table.entries > 0)
        return std::vector<base::Rgb>(table.colours.begin(), table.colours.begin() + table.entries);
    // Must come before palette() is used, as a picture beyond 256 colours has no usable palette.
    if (sink.colours.too_many_colours()) {
        return make_error(ErrorKind::too_large, "a picture of " +
                                                    std::to_string(sink.colours.colour_count()) +
                                                    " colours cannot be a palette (at most 256)");
    }
    const auto colours = sink.colours.palette();
    return std::vector<base::Rgb>(colours.begin(), colours.end());
}

// A large file: a KPAL file's palette from its first bytes, else a picture.
base::Result<std::vector<base::Rgb>> large_file_palette(platform::InputFile& file,
                                                        const std::string& path) {
    std::array<std::uint8_t, k_kpal_palette_bytes> head{};
    const std::size_t got = file.read(head.data(), head.size());
    // A failed read is reported before the bytes are judged, so that it is not mistaken for a file
    // of another kind.
    if (file.failed()) return file.read_error();
    // Only the bytes really read are passed on; the rest of head is zero filling.
    if (is_kpal({head.data(), got})) return kpal_palette({head.data(), got});
    return picture_palette(path);
}

// write() returns nothing, so the outcome of the whole file is the status of commit() in
// write_palette_file. The file must outlive the sink.
class FileSink final : public format::ByteSink {
  public:
    explicit FileSink(platform::OutputFile& file) : file_(file) {}
    void write(const std::uint8_t* data, std::size_t n) override { file_.write(data, n); }

  private:
    platform::OutputFile& file_;
};

}  // namespace

base::Result<std::vector<base::Rgb>> read_palette_file(const std::string& path) {
    auto opened = platform::InputFile::open(path);
    if (!opened) return opened.error();
    platform::InputFile& file = opened.value();
    // Decided by size before anything is read, so a big picture is not loaded whole just to look
    // for a palette. A file of exactly 1 MiB still takes the path below.
    if (file.size() > k_max_palette_text) return large_file_palette(file, path);
    auto data = file.read_all();
    if (!data) return data.error();
    const std::span<const std::uint8_t> bytes = data.value().bytes();
    // The KPAL magic settles the matter: if the palette then proves unusable, that error is
    // returned and no other format is tried.
    if (is_kpal(bytes)) return kpal_palette(bytes);
    if (auto read = palette::read_recognised(bytes)) return std::move(*read);
    return picture_palette(path);
}

base::Status write_palette_file(const std::string& path, std::span<const base::Rgb> palette,
                                std::optional<int> transparent) {
    // Checked before the file is created, so a bad palette leaves nothing behind. The upper limit
    // also keeps the palette within the 256 indices below.
    if (palette.empty() || palette.size() > 256)
        return make_error(ErrorKind::malformed, "a palette holds 1 to 256 colours");
    auto created = platform::OutputFile::create(path);
    if (!created) return created.error();
    platform::OutputFile& file = created.value();
    if (const auto bytes = palette::palette_file_for_name(path, palette, transparent)) {
        file.write(bytes->data(), bytes->size());
    } else {
        // Pixel i gets index i, so three colours become a picture 3 wide and 1 high with indices
        // 0, 1, 2. The transparent index is not passed on in this branch.
        std::array<std::uint8_t, 256> indices{};
        for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>(i);
        FileSink sink(file);
        const int count = static_cast<int>(palette.size());
        format::write_kpal(sink, count, 1, palette, {indices.data(), palette.size()});
    }
    return file.commit();
}

}  // namespace converter
