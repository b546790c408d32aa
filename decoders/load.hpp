// SPDX-License-Identifier: GPL-3.0-or-later
// Loading a picture file: the file is opened once, its first bytes are
// offered to each format's sniff in the order of one table, and the first
// format that recognises the file and opens it decodes it. Every rule of that
// order stands in the table (load.cpp):
//
//   BMP   files that begin with "BM"; its answer is final, success or not
//   ICO   icon and cursor directories; when the icon cannot be read the
//         others are still asked, and the icon's reason stands if none of
//         them takes the file
//   JPEG, PNG, GIF   by their signatures
//   KPAL  "LAPK", read through libkpal; its answer is final
//   TGA   no signature, so last; never asked about a file that starts like an
//         icon directory (whose first bytes are those of a TGA header)
//
// A format that recognises the file but refuses it says why; when no format
// takes the file, the first such reason is the answer ("PNG: IHDR: CRC
// error"), else "not a picture this program reads (...)". Each reason gets
// its format's name here, once.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "base/bitmap.hpp"
#include "base/result.hpp"
#include "decoders/byte_source.hpp"
#include "decoders/decoder.hpp"

namespace decoders {

// What a format's refusal means for the formats after it.
enum class Answer {
    final,   // once it recognises the file, its answer is the answer
    yields,  // when it refuses, the formats after it are asked
};

struct FormatEntry {
    const char* name;  // "PNG": starts the reasons of its refusals
    decoders::Sniff sniff;
    decoders::MakeDecoder make;
    Answer answer;
    // The format (by name) that, when it recognises the file, keeps this one
    // from being asked; or nullptr.
    const char* gives_way_to;
};

// The formats in the order they are asked.
std::span<const FormatEntry> formats();

// The message for a file no decoder takes.
std::string not_a_picture_text();

// The decoder of the first format that takes the picture in source, opened
// on it, with the picture's size; or the reason as above. The source must
// stay until the decoder is done.
struct Opened {
    std::unique_ptr<decoders::Decoder> decoder;
    decoders::Size size;
};
base::Result<Opened> open_decoder(decoders::ByteSource& source,
                                  const decoders::DecodeOptions& options = {});

// A picture file opened once and read by the decoder of its format, which
// hands out its frames (a still picture: one). The file stays open while the
// object lives, unless the decoder holds all it reads of it.
class PictureFile {
  public:
    static base::Result<std::unique_ptr<PictureFile>> open(
        const std::string& path, const decoders::DecodeOptions& options = {});
    // The same over a whole file in memory (standard input, say), which the
    // object keeps.
    static base::Result<std::unique_ptr<PictureFile>> from_memory(
        platform::FileData data, const decoders::DecodeOptions& options = {});
    ~PictureFile();
    PictureFile(const PictureFile&) = delete;
    PictureFile& operator=(const PictureFile&) = delete;

    decoders::Size size() const { return size_; }
    int frame_count() const { return decoder_->frame_count(); }
    // Frame `index` into sink, as Decoder::frame.
    base::Status frame(int index, decoders::PictureSink& sink, base::Warnings& warnings) {
        return decoder_->frame(index, sink, warnings);
    }

  private:
    PictureFile();
    struct Source;
    struct Held;
    std::unique_ptr<Source> source_;
    std::unique_ptr<Held> held_;
    std::unique_ptr<decoders::Decoder> decoder_;
    decoders::Size size_;
};

// Loads the picture in source into sink. Faults that the decoder read past
// (a picture read as far as it goes) go to warnings.
base::Status load_picture(decoders::ByteSource& source, decoders::PictureSink& sink,
                          base::Warnings& warnings, const decoders::DecodeOptions& options = {});

// The same for the picture file at path, opened here.
base::Status load_picture(const std::string& path, decoders::PictureSink& sink,
                          base::Warnings& warnings, const decoders::DecodeOptions& options = {});

// The same, into a Bitmap.
base::Result<base::Bitmap> load_bitmap(const std::string& path, base::Warnings& warnings,
                                       const decoders::DecodeOptions& options = {});

}  // namespace decoders
