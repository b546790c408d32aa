// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/imageload/load.hpp"

#include <array>
#include <optional>

#include "converter/decoders/bmp.hpp"
#include "converter/decoders/gif.hpp"
#include "converter/decoders/ico.hpp"
#include "converter/decoders/jpeg.hpp"
#include "converter/decoders/png.hpp"
#include "converter/decoders/tga.hpp"
#include "platform/file.hpp"

namespace imageload {
namespace {

using base::ErrorKind;
using base::make_error;
using decoders::Verdict;

// load_picture walks this array from front to back, so moving an entry changes which decoder gets
// a file that two of them would accept.
constexpr std::array<FormatEntry, 6> k_formats = {{
    {"BMP", decoders::make_bmp_decoder, Claim::sole},
    {"ICO", decoders::make_icon_decoder, Claim::first_try},
    {"JPEG", decoders::jpeg::make_jpeg_decoder, Claim::chain},
    {"PNG", decoders::png::make_png_decoder, Claim::chain},
    {"GIF", decoders::gif::make_gif_decoder, Claim::chain},
    {"TGA", decoders::tga::make_tga_decoder, Claim::chain},
}};

}  // namespace

std::span<const FormatEntry> formats() { return k_formats; }

// The list of formats is written out by hand, so a new entry in k_formats needs its name added
// here too.
std::string not_a_picture_text() {
    return "not a picture this program reads (BMP, GIF, ICO, JPEG, PNG or TGA)";
}

base::Status load_picture(const std::string& path, decoders::PictureSink& sink,
                          base::Warnings& warnings, const decoders::DecodeOptions& options) {
    auto opened = platform::InputFile::open(path);
    if (!opened) return opened.error();
    platform::InputFile& file = opened.value();

    std::optional<base::Error> first_try_error;  // a file that looked like an icon but is not one
    // Overwritten by each later refusal, so the last one in table order is reported.
    std::optional<base::Error> refusal;
    for (const FormatEntry& entry : k_formats) {
        // The check before this one, or a failed icon decode, has moved the read position.
        if (!file.seek(0)) return file.read_error();
        std::unique_ptr<decoders::Decoder> decoder = entry.make();
        decoder->set_options(options);
        const decoders::Check check = decoder->check(file);
        // Tested before the verdict, since a check cut short by a read error says nothing reliable
        // about the format.
        if (file.failed()) return file.read_error();
        if (check.verdict == Verdict::refused) {
            refusal =
                make_error(ErrorKind::malformed, std::string(entry.name) + ": " + check.reason);
            continue;
        }
        if (check.verdict != Verdict::accepted) continue;
        // The check has read part of the file; decode starts from the first byte again.
        if (!file.seek(0)) return file.read_error();
        base::Status decoded = decoder->decode(file, sink, warnings);
        if (decoded || entry.claim == Claim::sole) return decoded;
        // Only a failed decode gets here. For an icon the loop goes on to JPEG; a chain entry's
        // error is returned below and ends the search.
        if (entry.claim == Claim::first_try) {
            first_try_error = decoded.error();
            continue;
        }
        return decoded;
    }
    // A refusal takes precedence over a failed icon decode; the general message is left for files
    // that produced neither.
    if (refusal) return *refusal;
    if (first_try_error) return *first_try_error;
    return make_error(ErrorKind::unsupported, not_a_picture_text());
}

base::Result<base::Bitmap> load_bitmap(const std::string& path, base::Warnings& warnings,
                                       const decoders::DecodeOptions& options) {
    decoders::BitmapSink sink;
    // The bitmap is taken from the sink only after success, so a failed load hands back the error
    // and no partial picture.
    if (base::Status s = load_picture(path, sink, warnings, options); !s) return s.error();
    return sink.take();
}

}  // namespace imageload
