// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoders/load.hpp"

#include <array>
#include <cstring>
#include <optional>

#include "base/limits.hpp"
#include "decoders/bmp.hpp"
#include "decoders/gif.hpp"
#include "decoders/ico.hpp"
#include "decoders/jpeg.hpp"
#include "decoders/kpal.hpp"
#include "decoders/png.hpp"
#include "decoders/tga.hpp"
#include "platform/file.hpp"
#include "platform/memory.hpp"

namespace decoders {
namespace {

using base::ErrorKind;
using base::make_error;

// Chooses a decoder by offering the picture's first bytes to a fixed table of formats, then serves
// callers that want frames, a filled sink or a bitmap. A file opened by path is read through
// FileSource, which answers reads in the first 4096 bytes from a kept copy; a picture in memory is
// read through a MemorySource. Both reach open_decoder, which rewinds the source before each
// attempt and turns refusals into one error. PictureFile keeps source and decoder together,
// because a decoder may read the source again when a frame is asked for. The load functions
// deliver frame 0 only.
std::unique_ptr<decoders::Decoder> make_icon_decoder() {
    return decoders::ico::make_decoder(decoders::png::embedded_reader());
}

// Row order is precedence, so moving a row changes which format wins. The array size must match
// the rows: a larger one would compile and leave entries with null functions, which open_decoder
// would call.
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
    // A linear search by text, so a gives_way_to name that matches no row yields false and holds
    // nothing back.
    for (const FormatEntry& entry : k_formats) {
        if (std::strcmp(entry.name, name) == 0) return entry.sniff(first);
    }
    return false;
}

// A format's reason, with its name; failures of the machine (reading, memory)
// are the machine's and keep their own words.
base::Error named(const FormatEntry& entry, const base::Error& error) {
    if (error.kind == ErrorKind::io || error.kind == ErrorKind::out_of_memory) return error;
    // The kind is kept and only the text grows: "image data CRC error" from the PNG decoder
    // becomes "PNG: image data CRC error".
    return make_error(error.kind, std::string(entry.name) + ": " + error.message);
}

// The open file, for the decoders. Its first block is read once and kept:
// the loader's sniff and each decoder's open start there, and a decoder that
// reads the whole file gets it without a second reading of that block.
class FileSource final : public decoders::ByteSource {
  public:
    explicit FileSource(platform::InputFile& file) : file_(file) {}

    // Takes what it can from the kept block, then the rest from the file. At position 4000 a
    // request for 200 bytes copies 96 from the block and reads 104 from the file at 4096. A
    // position past the end of a short block copies nothing.
    std::size_t read(void* dst, std::size_t n) override {
        auto* out = static_cast<std::uint8_t*>(dst);
        std::size_t done = 0;
        if (position_ < k_head && head()) {
            const std::size_t from = static_cast<std::size_t>(position_);
            done = from < head_size_ ? std::min(n, head_size_ - from) : 0;
            std::memcpy(out, head_.data() + from, done);
            position_ += done;
            if (done == n || head_size_ < k_head) return done;  // the file ends in the head
        }
        // The file is moved only when its own position differs from the wanted one, so reads in
        // sequence cost no seeks. If the seek fails, the bytes already copied still count.
        if (at_ != position_ && !file_.seek(static_cast<std::int64_t>(position_))) return done;
        const std::size_t got = file_.read(out + done, n - done);
        position_ += got;
        at_ = position_;
        return done + got;
    }
    // Only records the position; the file itself moves at the next read that needs it. The bound
    // keeps the later cast to a signed 64-bit offset in range.
    bool seek(std::uint64_t position) override {
        if (position > static_cast<std::uint64_t>(INT64_MAX)) return false;
        position_ = position;
        return true;
    }
    std::uint64_t size() const override { return file_.size(); }
    bool failed() const override { return file_.failed(); }
    base::Error read_error() const override { return file_.read_error(); }
    base::Result<platform::FileData> read_all() override;

  private:
    static constexpr std::size_t k_head = 4096;

    // The first block, read at the first need; false after a read error.
    bool head() {
        // The flag is set before the attempt, so a failed first read is not tried again.
        if (!head_read_) {
            head_read_ = true;
            if (!file_.seek(0)) return false;
            head_size_ = file_.read(head_.data(), head_.size());
            at_ = head_size_;
        }
        return !file_.failed();
    }

    // Not owned: the InputFile must stay at the same address for as long as this source is used.
    platform::InputFile& file_;
    std::array<std::uint8_t, k_head> head_{};
    std::size_t head_size_ = 0;
    bool head_read_ = false;
    std::uint64_t position_ = 0;  // of the next read
    std::uint64_t at_ = 0;        // the file's own position
};

// The whole file from its first byte, as far as it goes: the first block as
// it was read, the rest read once.
base::Result<platform::FileData> FileSource::read_all() {
    // Checked before anything is allocated, so an oversized file costs no memory.
    if (file_.size() > base::k_max_file_size)
        return make_error(ErrorKind::too_large, "file too large");
    if (!head()) return read_error();
    platform::FileData data;
    // A block that came back short means the file ended there, whatever size it reports, so
    // nothing is added. For 10000 bytes: 4096 in the block, 5904 as the rest, 10000 in total; for
    // 600 bytes the total is 600.
    const std::uint64_t rest = file_.size() > head_size_ ? file_.size() - head_size_ : 0;
    const std::size_t total = head_size_ + static_cast<std::size_t>(head_size_ < k_head ? 0 : rest);
    // An empty file succeeds with no block and size 0, without asking for memory.
    if (total == 0) return data;
    data.block = platform::allocate_block(total, false);
    if (!data.block)
        return make_error(ErrorKind::out_of_memory, "not enough memory to read the file");
    std::memcpy(data.block.data(), head_.data(), head_size_);
    data.size = head_size_;
    // More is read only when the block is full, so the position is then 4096 and read() goes
    // straight to the file. Should fewer bytes arrive than expected, data.size holds the number
    // really read.
    position_ = head_size_;
    if (total > head_size_) data.size += read(data.block.data() + head_size_, total - head_size_);
    if (file_.failed()) return read_error();
    position_ = data.size;
    return data;
}

}  // namespace

// The span views a constant with static storage, so it stays valid for the whole run.
std::span<const FormatEntry> formats() { return k_formats; }

// The list is written by hand and must be changed along with k_formats.
std::string not_a_picture_text() {
    return "not a picture this program reads (BMP, GIF, ICO, JPEG, KPAL, PNG or TGA)";
}

base::Result<Opened> open_decoder(decoders::ByteSource& source,
                                  const decoders::DecodeOptions& options) {
    std::array<std::uint8_t, decoders::k_sniff_bytes> start{};
    if (!source.seek(0)) return source.read_error();
    // The span covers only the bytes really read, so for a tiny file it is shorter than the buffer
    // and each sniff has to check its length.
    const std::span<const std::uint8_t> first(start.data(),
                                              source.read(start.data(), start.size()));
    if (source.failed()) return source.read_error();

    std::optional<base::Error> refusal;  // the first format's that recognised the file
    for (const FormatEntry& entry : k_formats) {
        if (!entry.sniff(first)) continue;
        // With the present table this concerns TGA alone: when the ICO sniff accepts the bytes,
        // TGA is skipped even if the icon decoder has already refused the file.
        if (entry.gives_way_to && recognised_by(entry.gives_way_to, first)) continue;
        // The sniff read and any decoder tried before have moved the position.
        if (!source.seek(0)) return source.read_error();
        std::unique_ptr<decoders::Decoder> decoder = entry.make();
        decoder->set_options(options);
        auto opened = decoder->open(source);
        // Asked before the decoder's answer is looked at: a failed read says nothing about the
        // format, so it must neither pass as that format's refusal nor lead on to the next one.
        if (source.failed()) return source.read_error();
        if (opened) return Opened{std::move(decoder), opened.value()};
        if (entry.answer == Answer::final) return named(entry, opened.error());
        // Later refusals are dropped. The refused decoder is destroyed at the end of this turn,
        // before the next one opens the source.
        if (!refusal) refusal = named(entry, opened.error());
    }
    if (refusal) return *refusal;
    return make_error(ErrorKind::unsupported, not_a_picture_text());
}

// The member order matters: source keeps a reference to file, so file must be constructed first
// and destroyed last. Living on the heap behind a unique_ptr keeps that reference valid.
struct PictureFile::Source {
    explicit Source(platform::InputFile opened) : file(std::move(opened)), source(file) {}
    platform::InputFile file;
    FileSource source;
};

// The same order rule as in Source: data is filled before source is built over its bytes, and
// outlives it.
struct PictureFile::Held {
    explicit Held(platform::FileData held) : data(std::move(held)), source(data.bytes()) {}
    platform::FileData data;
    MemorySource source;
};

// Constructor and destructor are defined here because the unique_ptr members need Source and Held
// complete, and the header only declares them. Members go in reverse order, so the decoder is
// destroyed before the source it reads.
PictureFile::PictureFile() = default;
PictureFile::~PictureFile() = default;

base::Result<std::unique_ptr<PictureFile>> PictureFile::open(
    const std::string& path, const decoders::DecodeOptions& options) {
    auto file = platform::InputFile::open(path);
    if (!file) return file.error();
    std::unique_ptr<PictureFile> picture(new PictureFile);
    // The source gets its final place before open_decoder sees it, since the decoder may keep
    // using it afterwards. On a refusal the half-built picture releases everything.
    picture->source_ = std::make_unique<Source>(std::move(file.value()));
    auto opened = open_decoder(picture->source_->source, options);
    if (!opened) return opened.error();
    picture->decoder_ = std::move(opened.value().decoder);
    picture->size_ = opened.value().size;
    // Closed at once when nothing more is read from it.
    if (picture->decoder_->holds_the_file()) picture->source_->file = platform::InputFile();
    return picture;
}

base::Result<std::unique_ptr<PictureFile>> PictureFile::from_memory(
    platform::FileData data, const decoders::DecodeOptions& options) {
    std::unique_ptr<PictureFile> picture(new PictureFile);
    // Only held_ is set on this path; source_ stays null.
    picture->held_ = std::make_unique<Held>(std::move(data));
    auto opened = open_decoder(picture->held_->source, options);
    if (!opened) return opened.error();
    picture->decoder_ = std::move(opened.value().decoder);
    picture->size_ = opened.value().size;
    return picture;
}

base::Status load_picture(decoders::ByteSource& source, decoders::PictureSink& sink,
                          base::Warnings& warnings, const decoders::DecodeOptions& options) {
    auto opened = open_decoder(source, options);
    if (!opened) return opened.error();
    // The decoder lives in the local result, so it lasts through this call and is gone on return;
    // the source remains the caller's.
    return opened.value().decoder->frame(0, sink, warnings);
}

base::Status load_picture(const std::string& path, decoders::PictureSink& sink,
                          base::Warnings& warnings, const decoders::DecodeOptions& options) {
    auto opened = PictureFile::open(path, options);
    if (!opened) return opened.error();
    // The PictureFile, and the file with it, lasts until the frame is delivered.
    return opened.value()->frame(0, sink, warnings);
}

base::Result<base::Bitmap> load_bitmap(const std::string& path, base::Warnings& warnings,
                                       const decoders::DecodeOptions& options) {
    decoders::BitmapSink sink;
    // The bitmap is taken from the sink only after success, so an error never hands out a partly
    // filled one. Damage that the decoder read past still yields a bitmap, with the details in
    // warnings.
    if (base::Status s = load_picture(path, sink, warnings, options); !s) return s.error();
    return sink.take();
}

}  // namespace decoders
