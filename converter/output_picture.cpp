// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/output_picture.hpp"

#include <utility>

#include "base/escape.hpp"
#include "converter/options.hpp"

namespace converter {

// The indices of a recoloured picture, top row first in the block, as the
// writer takes them: bottom row first.
class OutputPicture::HeldRows final : public format::IndexRows {
  public:
    // Takes over the block of indices, so they last as long as the picture that holds this object.
    HeldRows(base::MemoryBlock indices, int width, int height)
        : indices_(std::move(indices)), width_(width), height_(height) {}
    std::span<const std::uint8_t> row(int k) const override {
        const auto width = static_cast<std::size_t>(width_);
        // Row 0 is the last one in the block: with a height of 3 and a width of 4, k = 0 starts at
        // byte 8 and k = 2 at byte 0. k must lie in 0 to height - 1. The span points into the
        // block and is good only while this object lives.
        return {indices_.data() + static_cast<std::size_t>(height_ - 1 - k) * width, width};
    }

  private:
    base::MemoryBlock indices_;
    int width_;
    int height_;
};

// Only the address of the rows is kept, so the caller must keep them alive until the last write.
OutputPicture::OutputPicture(int width, int height, std::vector<base::Rgb> palette,
                             const format::IndexRows& rows, const format::IndexMap& map)
    : width_(width), height_(height), palette_(std::move(palette)), rows_(&rows), map_(map) {}

// The rows belong to this picture. They sit on the heap, so rows_ still points at them after a
// move. Taking rows_ from held_ needs held_ declared before it, since members are initialised in
// the order of their declaration.
OutputPicture::OutputPicture(Recoloured picture, int width, int height)
    : width_(width),
      height_(height),
      palette_(std::move(picture.palette)),
      held_(std::make_unique<HeldRows>(std::move(picture.indices), width, height)),
      rows_(held_.get()),
      map_(picture.map) {}

// These are defined below HeldRows because deleting it through a unique_ptr needs the complete
// type.
OutputPicture::~OutputPicture() = default;
OutputPicture::OutputPicture(OutputPicture&&) noexcept = default;
OutputPicture& OutputPicture::operator=(OutputPicture&&) noexcept = default;

// False means that the format cannot hold the picture; the callers turn that into the error of
// unwritable().
bool OutputPicture::write(format::ByteSink& sink) const {
    return format::write_kpal(sink, width_, height_, palette_, *rows_, map_);
}

namespace {

class OutputSink final : public format::ByteSink {
  public:
    explicit OutputSink(platform::OutputFile& file) : file_(file) {}
    void write(const std::uint8_t* data, std::size_t n) override {
        file_.write(data, n);
        // Counted on the way through, for the size that --verbose reports.
        bytes += n;
    }
    std::uint64_t bytes = 0;

  private:
    platform::OutputFile& file_;
};

// Keeps the whole file in memory, so that a picture that turns out unwritable has sent nothing to
// standard output.
class MemorySink final : public format::ByteSink {
  public:
    void write(const std::uint8_t* data, std::size_t n) override {
        bytes.insert(bytes.end(), data, data + n);
    }
    std::vector<std::uint8_t> bytes;
};

base::Error unwritable() {
    return base::make_error(base::ErrorKind::malformed, "no KPAL file can hold this picture");
}

Written written(const OutputPicture& picture, const std::string& name, std::uint64_t bytes) {
    return {name, picture.width(), picture.height(), picture.palette().size(), bytes};
}

// One output written under its temporary name, for the group.
base::Status write_one(const OutputPicture& picture, const std::string& name,
                       platform::OutputGroup& outputs, std::vector<Written>& done) {
    auto created = platform::OutputFile::create(name);
    // Every early return leaves before the file joins the group and before its entry joins the
    // list, so the two always grow together.
    if (!created) return created.error();
    OutputSink bytes(created.value());
    if (!picture.write(bytes)) return unwritable();
    // The sink refers to the file that is moved away here, so it must not be written to after
    // this; its byte count is its own and can still be read.
    outputs.add(std::move(created.value()));
    done.push_back(written(picture, name, bytes.bytes));
    return {};
}

// The one output on standard output, whole or not at all.
FileResult& write_to_standard_output(FileResult& result, const std::string& input,
                                     const OutputPicture& picture) {
    MemorySink sink;
    // An error alone in braces becomes a JobError with the default outcome, failed.
    if (!picture.write(sink)) return fail(result, input, {unwritable()});
    if (base::Status s = platform::write_standard_output(sink.bytes); !s)
        return fail(result, input, {s.error()});
    result.outcome = Outcome::written;
    result.palette = picture.palette();
    result.written.push_back(written(picture, "-", sink.bytes.size()));
    return result;
}

}  // namespace

FileResult& write_outputs(FileResult& result, const std::string& input,
                          const std::vector<std::string>& names,
                          const std::function<base::Result<OutputPicture>(std::size_t)>& picture) {
    // Standard output has no temporary name and no group to join, so it takes its own path, with
    // the picture of index 0.
    if (names.size() == 1 && names[0] == k_standard_stream) {
        auto made = picture(0);
        if (!made) return fail(result, input, {made.error()});
        return write_to_standard_output(result, input, made.value());
    }
    platform::OutputGroup outputs;
    std::vector<base::Rgb> palette;
    std::vector<Written> done;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Pictures are made one at a time, and each is gone before the next is asked for, so their
        // memory does not add up over the frames.
        auto made = picture(i);
        // Returning here skips the commit: if the third of five frames fails, the first two are
        // not committed either.
        if (!made) return fail(result, names[i], {made.error()});
        if (base::Status s = write_one(made.value(), names[i], outputs, done); !s)
            return fail(result, names[i], {s.error()});
        // The first picture's palette stands for all of them; with --frames they share one.
        if (i == 0) palette = made.value().palette();
    }
    std::vector<std::string> left_behind;
    const base::Status named = outputs.commit(left_behind);
    // Said before the commit's own result is looked at, so the warnings appear whether it
    // succeeded or not.
    for (const std::string& left : left_behind)
        warn(result, input, "cannot remove " + base::escape_name(left));
    // The files joined the group in the order of the names, so the group's index of the failed one
    // fits the names too.
    if (!named) return fail(result, names[outputs.failed()], {named.error()});
    // The result is filled in only now, so a failed one lists no files as written.
    result.outcome = Outcome::written;
    result.palette = std::move(palette);
    result.written = std::move(done);
    return result;
}

}  // namespace converter
