// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/frames.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/escape.hpp"
#include "converter/output_names.hpp"
#include "converter/output_picture.hpp"
#include "converter/progress.hpp"
#include "converter/recolour.hpp"
#include "palette/palette.hpp"
#include "platform/memory.hpp"

namespace converter {
namespace {

// The frames' palette as the first reading finds it, with their number.
struct FramesPalette {
    std::vector<base::Rgb> colours;  // in order of first occurrence, up to one more than fit
    bool reduced = false;            // the frames have more colours than fit
    int count = 0;                   // frames read
};

// The frames' colours in order of first occurrence, each with its number.
struct Colours {
    std::vector<base::Rgb> list;  // up to one more than fit
    std::unordered_map<base::Rgb, std::uint8_t> number;
    void add(base::Rgb c) {
        if (number.count(c) || list.size() > 256) return;
        // The 257th colour needs no number: frames are held only while they fit.
        if (list.size() < 256) number.emplace(c, static_cast<std::uint8_t>(list.size()));
        list.push_back(c);
    }
};

// The colours of a frame added, up to one more than `most`.
void add_colours(const base::Bitmap& frame, Colours& colours, std::size_t most) {
    for (int y = 0; y < frame.height() && colours.list.size() <= most; ++y) {
        const std::uint8_t* row = frame.row(y);
        for (int x = 0; x < frame.width(); ++x) colours.add(base::rgb_at(row + std::size_t(x) * 3));
    }
}

// The palette of --colours N chosen from every frame added.
base::Result<std::vector<base::Rgb>> choose_from(palette::SharedPalette& shared) {
    auto chosen = shared.choose();
    if (!chosen)
        return base::make_error(base::ErrorKind::out_of_memory,
                                "cannot choose the frames' palette: " + chosen.error().message);
    return std::move(chosen.value());
}

// The frames given to the palette chosen from them all (--colours N), in
// order. Until the frames are known to need it, they are held instead, as
// the numbers of their colours (which fit in a byte while the colours fit),
// up to k_held_bytes, so that frames whose colours fit cost no counting;
// past that, or once their colours no longer fit, every frame goes to the
// palette.
class FramesToChoose {
  public:
    // What the frames held may take.
    static constexpr std::uint64_t k_held_bytes = std::uint64_t{16} << 20;

    explicit FramesToChoose(palette::SharedPalette& shared) : shared_(shared) {}

    base::Status take(base::Bitmap frame, const Colours& colours, bool needed) {
        const std::uint64_t bytes = std::uint64_t(frame.width()) * std::uint64_t(frame.height());
        if (!feeding_ && !needed && held_bytes_ + bytes <= k_held_bytes) {
            held_bytes_ += bytes;
            held_.push_back(numbers_of(frame, colours));
            return {};
        }
        if (base::Status s = give_held(colours); !s) return s;
        feeding_ = true;
        return add_to_shared(std::move(frame), shared_);
    }
    // The palette, once every frame was taken.
    base::Result<std::vector<base::Rgb>> choose(const Colours& colours) {
        if (base::Status s = give_held(colours); !s) return s.error();
        return choose_from(shared_);
    }

  private:
    struct Held {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> numbers;  // row 0 first
    };
    static Held numbers_of(const base::Bitmap& frame, const Colours& colours) {
        Held held{frame.width(), frame.height(), {}};
        held.numbers.reserve(std::size_t(frame.width()) * std::size_t(frame.height()));
        for (int y = 0; y < frame.height(); ++y) {
            const std::uint8_t* row = frame.row(y);
            for (int x = 0; x < frame.width(); ++x)
                held.numbers.push_back(colours.number.at(base::rgb_at(row + std::size_t(x) * 3)));
        }
        return held;
    }
    // The frames held, made again and given to the palette in order.
    base::Status give_held(const Colours& colours) {
        for (const Held& h : held_) {
            auto made = platform::create_bitmap(h.width, h.height, base::PixelFormat::bgr24);
            if (!made) return made.error();
            const std::uint8_t* number = h.numbers.data();
            for (int y = 0; y < h.height; ++y) {
                std::uint8_t* row = made.value().row(y);
                for (int x = 0; x < h.width; ++x, ++number)
                    base::put_rgb(row + std::size_t(x) * 3, colours.list[*number]);
            }
            if (base::Status s = add_to_shared(std::move(made.value()), shared_); !s) return s;
        }
        held_.clear();
        return {};
    }

    palette::SharedPalette& shared_;
    std::vector<Held> held_;
    std::uint64_t held_bytes_ = 0;
    bool feeding_ = false;
};

// Every frame read once, in order: counted, its colours collected (without
// --palette), and with --colours taken for the palette chosen from them all.
base::Result<FramesPalette> read_frames(decoders::PictureFile& file, const Plan& plan,
                                        base::Warnings& warnings,
                                        std::optional<FramesToChoose>& to_choose) {
    const Options& o = plan.options;
    const std::size_t most = o.colours ? std::size_t(*o.colours) : 256;
    FramesPalette found;
    Colours colours;
    if (o.transparent) colours.add(*o.transparent);
    for (; found.count < file.frame_count(); ++found.count) {
        decoders::BitmapSink frame;
        if (base::Status s = file.frame(found.count, frame, warnings); !s) return s.error();
        if (plan.palette) continue;
        add_colours(frame.picture(), colours, most);
        if (!to_choose) continue;
        const bool needed = colours.list.size() > most;
        if (base::Status s = to_choose->take(frame.take(), colours, needed); !s) return s.error();
    }
    found.reduced = !plan.palette && colours.list.size() > most;
    if (found.reduced && to_choose) {
        auto chosen = to_choose->choose(colours);
        if (!chosen) return chosen.error();
        colours.list = std::move(chosen.value());
    }
    found.colours = std::move(colours.list);
    return found;
}

// The palette every frame is mapped onto, and whether its colours were
// reduced; the frames' number.
std::variant<FramesPalette, JobError> frames_palette(decoders::PictureFile& file, const Plan& plan,
                                                     base::Warnings& warnings) {
    std::optional<palette::SharedPalette> shared;
    std::optional<FramesToChoose> to_choose;
    if (!plan.palette && plan.options.colours) {
        shared.emplace(*plan.options.colours, plan.options.transparent);
        to_choose.emplace(*shared);
    }
    auto found = read_frames(file, plan, warnings, to_choose);
    if (!found) return JobError{found.error()};
    FramesPalette& p = found.value();
    if (plan.palette) {
        p.colours = *plan.palette;
        return std::move(p);
    }
    if (p.reduced && !to_choose)
        return too_many_colours("the frames have " + too_many_colours_line(0));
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

// The frame files of an earlier run beyond those just written are left as
// they are, with a warning.
void warn_of_left_over(FileResult& result, const std::string& input, const std::string& head,
                       int count) {
    const std::vector<std::string> left = frames_left_over(head, count);
    if (left.empty()) return;
    const std::string first = base::escape_name(left.front());
    if (left.size() == 1) return warn(result, input, first + " is left from an earlier run");
    warn(result, input,
         first + " and " + std::to_string(left.size() - 1) +
             " more frame files are left from an earlier run");
}

}  // namespace

FileResult convert_frames(const std::string& input, const std::string& frames_head,
                          decoders::PictureFile& file, Charge& charge, const Plan& plan) {
    const int width = file.size().width;
    const int height = file.size().height;
    if (auto problem = recolour_size_problem(width, height)) return failure(input, *problem);
    // The canvas, what disposal puts back, a copy, its colours and indices;
    // with --colours the frames held until they are known to need choosing.
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    const std::uint64_t held =
        plan.options.colours
            ? std::min(FramesToChoose::k_held_bytes, pixels * std::uint64_t(file.frame_count()))
            : 0;
    charge.set(charge.bytes() + pixels * 14 + held);
    FileResult result;
    base::Warnings warnings;
    ProgressLine::stage(input, "choosing the frames' palette");
    auto chosen = frames_palette(file, plan, warnings);
    add_warnings(result, input, warnings);
    if (auto* why = std::get_if<JobError>(&chosen)) return fail(result, input, *why);
    const FramesPalette& palette = std::get<FramesPalette>(chosen);
    ProgressLine::stage(input, "writing the frames");
    write_outputs(result, input, frame_names(frames_head, palette.count),
                  [&](std::size_t i) { return mapped_frame(file, i, palette, plan); });
    if (result.outcome == Outcome::written)
        warn_of_left_over(result, input, frames_head, palette.count);
    return result;
}

}  // namespace converter
