// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/job.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "base/escape.hpp"
#include "converter/frames.hpp"
#include "converter/index_sink.hpp"
#include "converter/kept_palette_sink.hpp"
#include "converter/output_names.hpp"
#include "converter/output_picture.hpp"
#include "converter/pipeline.hpp"
#include "converter/progress.hpp"
#include "converter/recolour.hpp"
#include "decoders/load.hpp"
#include "platform/file.hpp"

namespace converter {
namespace {

// The sinks of a still picture: the rows become palette indices as the
// decoder hands them over; when the colours may change, a picture of too
// many keeps its colours, so that it is read only once. With
// --keep-palette, pictures with a table of their own keep it.
struct StillSinks {
    explicit StillSinks(const Plan& plan) : kept(indices, plan.options.transparent) {
        if (recolouring(plan)) indices.keep_colours_beyond_256(max_recolour_pixels());
    }
    static bool recolouring(const Plan& plan) { return plan.options.colours || plan.palette; }
    decoders::PictureSink& first(const Plan& plan) {
        if (plan.options.keep_palette) return kept;
        return indices;
    }
    bool kept_table(const Plan& plan) const { return plan.options.keep_palette && kept.kept(); }

    IndexSink indices;
    KeptPaletteSink kept;
};

// The colours a picture's palette needs beyond its own for the key colour,
// which every output made with --transparent holds at index 0.
std::size_t key_extra(const IndexSink& indices, const Options& options) {
    const auto& key = options.transparent;
    if (!key || indices.too_many_colours()) return 0;
    const auto palette = indices.palette();
    return std::find(palette.begin(), palette.end(), *key) == palette.end() ? 1 : 0;
}

// --palette for a picture of at most 256 colours: each colour's index into
// the palette, the picture's indices translated; false when only mapping
// every pixel gives the right ones.
bool map_indexed(IndexSink& indices, const Plan& plan) {
    const auto each = palette::map_each_colour(indices.palette(), *plan.palette,
                                               plan.options.dither, plan.options.transparent);
    if (!each) return false;
    format::IndexMap to = indices.map();
    for (std::uint8_t& m : to) m = (*each)[m < each->size() ? m : 0];
    indices.translate(to);
    return true;
}

// The picture reduced (--colours) or mapped (--palette) from its colours,
// which the index sink gives up.
base::Result<OutputPicture> recolour(IndexSink& indices, const Plan& plan) {
    const int width = indices.width();
    const int height = indices.height();
    auto colours = indices.take_colours();
    if (!colours) return colours.error();
    const Options& o = plan.options;
    auto changed = plan.palette ? map_colours(std::move(colours.value()), width, height,
                                              *plan.palette, o.dither, o.transparent)
                                : reduce_colours(std::move(colours.value()), width, height,
                                                 *o.colours, o.dither, o.transparent);
    if (!changed) return changed.error();
    return OutputPicture(std::move(changed.value()), width, height);
}

// The picture's own colours, in order of first occurrence, the key colour at
// index 0 (the check before left room for it).
OutputPicture own_colours(const IndexSink& indices, const Options& options) {
    const auto own = indices.palette();
    std::vector<base::Rgb> palette(own.begin(), own.end());
    format::IndexMap map = indices.map();
    if (options.transparent) palette::put_key_first(*options.transparent, palette, map);
    return OutputPicture(indices.width(), indices.height(), std::move(palette), indices.rows(),
                         map);
}

// The palette and indices the picture's output holds: its own colours, the
// table it keeps, the given palette (colour by colour where that gives what
// mapping every pixel would), or colours changed pixel by pixel.
std::optional<JobError> choose(StillSinks& s, const Plan& plan, const std::string& input,
                               std::optional<OutputPicture>& out) {
    const Options& o = plan.options;
    IndexSink& indices = s.indices;
    const bool kept_table = s.kept_table(plan);
    const std::size_t colours_needed = indices.palette().size() + key_extra(indices, o);
    const bool over_colours = indices.too_many_colours() ||
                              (o.colours && colours_needed > static_cast<std::size_t>(*o.colours));
    if ((indices.too_many_colours() || colours_needed > 256) && !o.colours && !plan.palette &&
        !kept_table) {
        return too_many_colours(
            too_many_colours_line(indices.colour_count() + key_extra(indices, o)));
    }
    if (!plan.palette && !over_colours) {
        if (kept_table) {
            const auto table = s.kept.palette();
            out.emplace(s.kept.width(), s.kept.height(),
                        std::vector<base::Rgb>(table.begin(), table.end()), s.kept.rows(),
                        s.kept.map());
        } else {
            out.emplace(own_colours(indices, o));
        }
        return std::nullopt;
    }
    const int width = kept_table ? s.kept.width() : indices.width();
    const int height = kept_table ? s.kept.height() : indices.height();
    if (auto problem = recolour_size_problem(width, height))
        return JobError{base::make_error(base::ErrorKind::unsupported, *problem)};
    if (plan.palette && !indices.too_many_colours() && map_indexed(indices, plan)) {
        out.emplace(width, height, *plan.palette, indices.rows(), indices.map());
        return std::nullopt;
    }
    ProgressLine::stage(input, plan.palette ? "mapping" : "choosing the palette, mapping");
    auto changed = recolour(indices, plan);
    if (!changed) return JobError{changed.error()};
    out.emplace(std::move(changed.value()));
    return std::nullopt;
}

// A still picture to its one output.
FileResult convert_still(const std::string& input, const std::string& output,
                         std::unique_ptr<decoders::PictureFile> file, Charge& charge,
                         const Plan& plan) {
    FileResult result;
    base::Warnings warnings;
    StillSinks sinks(plan);
    BudgetedSink sink(sinks.first(plan), charge, StillSinks::recolouring(plan));
    const base::Status loaded = decode_pipelined(*file, sink, charge, warnings);
    file.reset();  // closed before the output is made
    add_warnings(result, input, warnings);
    if (loaded && plan.options.keep_palette && !sinks.kept_table(plan))
        warn(result, input, sinks.kept.why_not_kept());
    if (!loaded) return fail(result, input, {loaded.error()});
    std::optional<OutputPicture> out;
    if (auto why = choose(sinks, plan, input, out)) return fail(result, input, *why);
    ProgressLine::stage(input, "writing");
    return write_outputs(result, input, {output}, [&](std::size_t) -> base::Result<OutputPicture> {
        return std::move(*out);
    });
}

// The picture file, or standard input ("-") read whole and decoded from
// memory.
base::Result<std::unique_ptr<decoders::PictureFile>> open_picture(const std::string& input,
                                                                  const Plan& plan) {
    if (input != k_standard_stream) return decoders::PictureFile::open(input, plan.decode());
    auto data = platform::read_standard_input();
    if (!data) return data.error();
    return decoders::PictureFile::from_memory(std::move(data.value()), plan.decode());
}

// --skip-existing: the picture's result when an output of it exists (the
// first that does is named), which is left as it is.
std::optional<FileResult> skipped(const std::string& input, const OutputNames& names,
                                  const decoders::PictureFile& file, const Plan& plan) {
    if (!plan.options.skip_existing || names.single == k_standard_stream) return std::nullopt;
    const std::vector<std::string> outputs =
        file.frame_count() > 1 ? frame_names(names.frames_head, file.frame_count())
                               : std::vector<std::string>{names.single};
    for (const std::string& output : outputs) {
        std::error_code error;
        if (!std::filesystem::exists(output, error)) continue;
        FileResult result;
        result.outcome = Outcome::skipped;
        result.lines.push_back(
            line_for(input, "skipped: " + base::escape_name(output) + " exists"));
        return result;
    }
    return std::nullopt;
}

}  // namespace

FileResult convert_file(const std::string& input, Charge& charge, const Plan& plan) {
    if (const auto found = plan.unread.find(input); found != plan.unread.end()) {
        FileResult result;
        return fail(result, input, {found->second});
    }
    auto opened = open_picture(input, plan);
    if (!opened) {
        FileResult result;
        return fail(result, input, {opened.error()});
    }
    std::unique_ptr<decoders::PictureFile>& file = opened.value();
    const OutputNames names = output_names(input, plan.options);
    if (auto left = skipped(input, names, *file, plan)) return std::move(*left);
    if (file->frame_count() > 1)
        return convert_frames(input, names.frames_head, *file, charge, plan);
    return convert_still(input, names.single, std::move(file), charge, plan);
}

}  // namespace converter
