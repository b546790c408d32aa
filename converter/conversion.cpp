#include "converter/conversion.hpp"

#include <cstdio>
#include <string>

#include "converter/imageload/load.hpp"
#include "converter/palette_index.hpp"
#include "format/writer.hpp"
#include "platform/command_line.hpp"
#include "platform/file.hpp"
#include "platform/message_box.hpp"

namespace converter {
namespace {

int fail(const std::string& path, const std::string& reason) {
    std::fprintf(stderr, "converter: %s: %s\n", path.c_str(), reason.c_str());
    return k_exit_failed;
}

class OutputSink final : public format::ByteSink {
public:
    explicit OutputSink(platform::OutputFile& file) : file_(file) {}
    void write(const std::uint8_t* data, std::size_t n) override { file_.write(data, n); }

private:
    platform::OutputFile& file_;
};

// The rows of a bitmap in pixel order: the bottom row first.
class BitmapRows final : public format::IndexRows {
public:
    explicit BitmapRows(const base::Bitmap& bitmap) : bitmap_(bitmap) {}
    std::span<const std::uint8_t> row(int k) const override {
        return {bitmap_.row(bitmap_.height() - 1 - k), static_cast<std::size_t>(bitmap_.width())};
    }

private:
    const base::Bitmap& bitmap_;
};

}  // namespace

int run(int argc, char** argv) {
    if (platform::argument_count(argc, argv) == 0) {
        std::fputs("usage: converter PICTURE\n"
                   "Converts a BMP, ICO, JPEG, PNG or TGA picture of at most 256 colours to PICTURE.kpal.\n",
                   stderr);
        return k_exit_usage;
    }
    const std::string input = platform::first_argument(argc, argv);
    const std::string output = input + ".kpal";

    base::Warnings warnings;
    auto loaded = imageload::load_bitmap(input, warnings);
    if (!loaded) return fail(input, loaded.error().message);
    base::Bitmap bitmap = std::move(loaded.value());
    const int width = bitmap.width();
    const int height = bitmap.height();

    auto created = platform::OutputFile::create(output);
    if (!created) return fail(output, created.error().message);
    platform::OutputFile& file = created.value();

    OutputSink sink(file);

    // A colour-table picture whose entries have distinct colours needs no index
    // buffer: its own bytes are the indices, translated as they are written.
    if (bitmap.format() == base::PixelFormat::indexed8) {
        ColourTableIndex table;
        index_colour_table(bitmap, table);
        if (table.one_to_one) {
            format::write_kpal(sink, width, height, table.palette, BitmapRows(bitmap), table.entry_index);
            if (auto committed = file.commit(); !committed) return fail(output, committed.error().message);
            return k_exit_written;
        }
    }

    IndexedPicture picture;
    const IndexStatus status = index_picture(bitmap, picture);
    if (status == IndexStatus::too_many_colours) {
        platform::message_box("Error", "Image has too many colors! Only 256 are allowed!", "converter: " + input);
        return k_exit_failed;
    }
    if (status == IndexStatus::out_of_memory) return fail(input, "not enough memory for the palette indices");
    // The picture is no longer needed; give its memory back before writing.
    bitmap = base::Bitmap{};

    format::write_kpal(sink, picture.width, picture.height, picture.palette,
                       {picture.indices.data(), picture.indices.size()});
    if (auto committed = file.commit(); !committed) return fail(output, committed.error().message);
    return k_exit_written;
}

}  // namespace converter
