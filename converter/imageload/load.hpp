// SPDX-License-Identifier: GPL-3.0-or-later
// Loading a picture file: the file is opened once and offered to the decoders
// in the order of one table, and the first that accepts it decodes it.
//
//   BMP   files that begin with "BM"; its answer is final
//   ICO   icon and cursor directories; when the icon cannot be read the
//         others are still asked, and the icon's fault stands if none of
//         them takes the file
//   JPEG, PNG, GIF, TGA   in this order; TGA has no signature and comes last
//
// A decoder that recognises its format but refuses the file says why; when no
// decoder accepts the file, that reason is the answer ("PNG: IHDR: CRC error"),
// else "not a picture this program reads (...)".
#pragma once

#include <memory>
#include <span>
#include <string>

#include "base/bitmap.hpp"
#include "base/result.hpp"
#include "converter/decoders/decoder.hpp"

namespace imageload {

// What a table entry's acceptance means for the decoders after it.
enum class Claim {
    sole,       // its decode is the answer, success or not
    first_try,  // if its decode fails, the decoders after it are asked
    chain,      // one of the decoders asked in turn
};

struct FormatEntry {
    const char* name;  // "PNG": starts the reasons of its refusals
    std::unique_ptr<decoders::Decoder> (*make)();
    Claim claim;
};

// The formats in the order they are asked.
std::span<const FormatEntry> formats();

// The message for a file no decoder takes.
std::string not_a_picture_text();

// Loads the picture file at path into sink. Faults that the decoder read past
// (a picture read as far as it goes) go to warnings.
base::Status load_picture(const std::string& path, decoders::PictureSink& sink,
                          base::Warnings& warnings, const decoders::DecodeOptions& options = {});

// The same, into a Bitmap.
base::Result<base::Bitmap> load_bitmap(const std::string& path, base::Warnings& warnings,
                                       const decoders::DecodeOptions& options = {});

}  // namespace imageload
