// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/frames.hpp"

#include <optional>
#include <unordered_set>
#include <variant>
#include <vector>

#include "converter/output_names.hpp"
#include "converter/output_picture.hpp"
#include "converter/progress.hpp"
#include "converter/recolour.hpp"
#include "palette/palette.hpp"

namespace converter {
namespace {

// The frames' palette as the first reading finds it, with their number.
struct FramesPalette {
    std::vector<base::Rgb> colours;  // in order of first occurrence, up to one more than fit
    bool reduced = false;            // the frames have more colours than fit
    int count = 0;                   // frames read
};

// The colours of a frame added in order of first occurrence, up to one more
// than `most`.
void add_colours(const base::Bitmap& frame, std::vector<base::Rgb>& colours,
                 std::unordered_set<base::Rgb>& seen, std::size_t most) {
    for (int y = 0; y < frame.height() && colours.size() <= most; ++y) {
        const std::uint8_t* row = frame.row(y);
        for (int x = 0; x < frame.width(); ++x) {
            const base::Rgb c = base::rgb_at(row + std::size_t(x) * 3);
            if (seen.insert(c).second) colours.push_back(c);
        }
    }
}

// The palette of --colours N chosen from every frame added.
base::Result<std::vector<base::Rgb>> choose(palette::SharedPalette& shared) {
    auto chosen = shared.choose();
    if (auto* why = std::get_if<std::string>(&chosen))
        return base::make_error(base::ErrorKind::out_of_memory,
                                "cannot choose the frames' palette: " + *why);
    return std::get<std::vector<base::Rgb>>(std::move(chosen));
}

// Every frame read once, in order: counted, its colours collected (without
// --palette), and with --colours added to the palette chosen from them all.
base::Result<FramesPalette> read_frames(decoders::PictureFile& file, const Plan& plan,
                                        base::Warnings& warnings,
                                        std::optional<palette::SharedPalette>& shared) {
    const Options& o = plan.options;
    const std::size_t most = o.colours ? std::size_t(*o.colours) : 256;
    FramesPalette found;
    std::unordered_set<base::Rgb> seen;
    if (o.transparent) {
        found.colours.push_back(*o.transparent);
        seen.insert(*o.transparent);
    }
    for (; found.count < file.frame_count(); ++found.count) {
        decoders::BitmapSink frame;
        if (base::Status s = file.frame(found.count, frame, warnings); !s) return s.error();
        if (plan.palette) continue;
        add_colours(frame.picture(), found.colours, seen, most);
        if (!shared) continue;
        if (base::Status s = add_to_shared(frame.take(), *shared); !s) return s.error();
    }
    found.reduced = !plan.palette && found.colours.size() > most;
    return found;
}

// The palette every frame is mapped onto, and whether its colours were
// reduced; the frames' number.
std::variant<FramesPalette, JobError> frames_palette(decoders::PictureFile& file, const Plan& plan,
                                                     base::Warnings& warnings) {
    std::optional<palette::SharedPalette> shared;
    if (!plan.palette && plan.options.colours)
        shared.emplace(*plan.options.colours, plan.options.transparent);
    auto found = read_frames(file, plan, warnings, shared);
    if (!found) return JobError{found.error()};
    FramesPalette& p = found.value();
    if (plan.palette) {
        p.colours = *plan.palette;
        return std::move(p);
    }
    if (!p.reduced) return std::move(p);
    if (!shared) return too_many_colours("the frames have " + too_many_colours_line(0));
    auto chosen = choose(*shared);
    if (!chosen) return JobError{chosen.error()};
    p.colours = std::move(chosen.value());
    return std::move(p);
}

// Frame i decoded again and mapped onto the palette.
base::Result<OutputPicture> mapped_frame(decoders::PictureFile& file, std::size_t i,
                                         const FramesPalette& palette, const Plan& plan) {
    decoders::BitmapSink frame;
    base::Warnings again;  // said in the first reading
    if (base::Status s = file.frame(static_cast<int>(i), frame, again); !s) return s.error();
    const Options& o = plan.options;
    const int width = frame.picture().width();
    const int height = frame.picture().height();
    auto mapped =
        map_picture(frame.take(), palette.colours, o.dither && palette.reduced, o.transparent);
    if (!mapped) return mapped.error();
    return OutputPicture(std::move(mapped.value()), width, height);
}

}  // namespace

FileResult convert_frames(const std::string& input, decoders::PictureFile& file, Charge& charge,
                          const Plan& plan) {
    const int width = file.size().width;
    const int height = file.size().height;
    if (auto problem = recolour_size_problem(width, height)) return failure(input, *problem);
    // The canvas, what disposal puts back, a copy, its colours and indices.
    charge.set(charge.bytes() + std::uint64_t(width) * std::uint64_t(height) * 14);
    FileResult result;
    base::Warnings warnings;
    ProgressLine::stage(input, "choosing the frames' palette");
    auto chosen = frames_palette(file, plan, warnings);
    add_warnings(result, input, warnings);
    if (auto* why = std::get_if<JobError>(&chosen)) return fail(result, input, *why);
    const FramesPalette& palette = std::get<FramesPalette>(chosen);
    ProgressLine::stage(input, "writing the frames");
    return write_outputs(result, input, frame_names(input, palette.count),
                         [&](std::size_t i) { return mapped_frame(file, i, palette, plan); });
}

}  // namespace converter
