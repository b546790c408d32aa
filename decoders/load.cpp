// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoders/load.hpp"

#include <array>
#include <cstring>
#include <optional>

#include "decoders/bmp.hpp"
#include "decoders/gif.hpp"
#include "decoders/ico.hpp"
#include "decoders/jpeg.hpp"
#include "decoders/kpal.hpp"
#include "decoders/png.hpp"
#include "decoders/tga.hpp"
#include "platform/file.hpp"

namespace decoders {
namespace {

using base::ErrorKind;
using base::make_error;

std::unique_ptr<decoders::Decoder> make_icon_decoder() {
    return decoders::ico::make_decoder(decoders::png::embedded_reader());
}

constexpr std::array<FormatEntry, 7> k_formats = {{
    {"BMP", decoders::bmp::sniff, decoders::bmp::make_decoder, Answer::final, nullptr},
    {"ICO", decoders::ico::sniff, make_icon_decoder, Answer::yields, nullptr},
    {"JPEG", decoders::jpeg::sniff, decoders::jpeg::make_decoder, Answer::yields, nullptr},
    {"PNG", decoders::png::sniff, decoders::png::make_decoder, Answer::yields, nullptr},
    {"GIF", decoders::gif::sniff, decoders::gif::make_decoder, Answer::yields, nullptr},
    {"KPAL", decoders::kpal::sniff, decoders::kpal::make_decoder, Answer::final, nullptr},
    {"TGA", decoders::tga::sniff, decoders::tga::make_decoder, Answer::yields, "ICO"},
}};

// Whether the format of that name recognises the file.
bool recognised_by(const char* name, std::span<const std::uint8_t> first) {
    for (const FormatEntry& entry : k_formats) {
        if (std::strcmp(entry.name, name) == 0) return entry.sniff(first);
    }
    return false;
}

// A format's reason, with its name; failures of the machine (reading, memory)
// are the machine's and keep their own words.
base::Error named(const FormatEntry& entry, const base::Error& error) {
    if (error.kind == ErrorKind::io || error.kind == ErrorKind::out_of_memory) return error;
    return make_error(error.kind, std::string(entry.name) + ": " + error.message);
}

// The open file, for the decoders.
class FileSource final : public decoders::ByteSource {
  public:
    explicit FileSource(platform::InputFile& file) : file_(file) {}

    std::size_t read(void* dst, std::size_t n) override { return file_.read(dst, n); }
    bool seek(std::uint64_t position) override {
        return position <= static_cast<std::uint64_t>(INT64_MAX) &&
               file_.seek(static_cast<std::int64_t>(position));
    }
    std::uint64_t size() const override { return file_.size(); }
    bool failed() const override { return file_.failed(); }
    base::Error read_error() const override { return file_.read_error(); }
    base::Result<platform::FileData> read_all() override { return file_.read_all(); }

  private:
    platform::InputFile& file_;
};

}  // namespace

std::span<const FormatEntry> formats() { return k_formats; }

std::string not_a_picture_text() {
    return "not a picture this program reads (BMP, GIF, ICO, JPEG, KPAL, PNG or TGA)";
}

base::Result<Opened> open_decoder(decoders::ByteSource& source,
                                  const decoders::DecodeOptions& options) {
    std::array<std::uint8_t, decoders::k_sniff_bytes> start{};
    if (!source.seek(0)) return source.read_error();
    const std::span<const std::uint8_t> first(start.data(),
                                              source.read(start.data(), start.size()));
    if (source.failed()) return source.read_error();

    std::optional<base::Error> refusal;  // the first format's that recognised the file
    for (const FormatEntry& entry : k_formats) {
        if (!entry.sniff(first)) continue;
        if (entry.gives_way_to && recognised_by(entry.gives_way_to, first)) continue;
        if (!source.seek(0)) return source.read_error();
        std::unique_ptr<decoders::Decoder> decoder = entry.make();
        decoder->set_options(options);
        auto opened = decoder->open(source);
        if (source.failed()) return source.read_error();
        if (opened) return Opened{std::move(decoder), opened.value()};
        if (entry.answer == Answer::final) return named(entry, opened.error());
        if (!refusal) refusal = named(entry, opened.error());
    }
    if (refusal) return *refusal;
    return make_error(ErrorKind::unsupported, not_a_picture_text());
}

struct PictureFile::Source {
    explicit Source(platform::InputFile opened) : file(std::move(opened)), source(file) {}
    platform::InputFile file;
    FileSource source;
};

PictureFile::PictureFile() = default;
PictureFile::~PictureFile() = default;

base::Result<std::unique_ptr<PictureFile>> PictureFile::open(
    const std::string& path, const decoders::DecodeOptions& options) {
    auto file = platform::InputFile::open(path);
    if (!file) return file.error();
    std::unique_ptr<PictureFile> picture(new PictureFile);
    picture->source_ = std::make_unique<Source>(std::move(file.value()));
    auto opened = open_decoder(picture->source_->source, options);
    if (!opened) return opened.error();
    picture->decoder_ = std::move(opened.value().decoder);
    picture->size_ = opened.value().size;
    // Closed at once when nothing more is read from it.
    if (picture->decoder_->holds_the_file()) picture->source_->file = platform::InputFile();
    return picture;
}

base::Status load_picture(decoders::ByteSource& source, decoders::PictureSink& sink,
                          base::Warnings& warnings, const decoders::DecodeOptions& options) {
    auto opened = open_decoder(source, options);
    if (!opened) return opened.error();
    return opened.value().decoder->frame(0, sink, warnings);
}

base::Status load_picture(const std::string& path, decoders::PictureSink& sink,
                          base::Warnings& warnings, const decoders::DecodeOptions& options) {
    auto opened = PictureFile::open(path, options);
    if (!opened) return opened.error();
    return opened.value()->frame(0, sink, warnings);
}

base::Result<base::Bitmap> load_bitmap(const std::string& path, base::Warnings& warnings,
                                       const decoders::DecodeOptions& options) {
    decoders::BitmapSink sink;
    if (base::Status s = load_picture(path, sink, warnings, options); !s) return s.error();
    return sink.take();
}

}  // namespace decoders
