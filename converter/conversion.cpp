// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/conversion.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "base/escape.hpp"
#include "decoders/gif.hpp"
#include "decoders/load.hpp"
#include "converter/index_sink.hpp"
#include "converter/kept_palette_sink.hpp"
#include "converter/options.hpp"
#include "palette/palette.hpp"
#include "converter/palette_source.hpp"
#include "converter/progress.hpp"
#include "converter/recolour.hpp"
#include "converter/same_file.hpp"
#include "converter/shared_palette.hpp"
#include "format-cpp/writer.hpp"
#include "platform/command_line.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"
#include "platform/interrupt.hpp"
#include "platform/message_box.hpp"

namespace converter {
namespace {

constexpr const char* k_too_many_colours_text = "Image has too many colors! Only 256 are allowed!";

// Pictures that need more than this at once are converted alone; smaller ones
// side by side as long as their sum fits. The largest picture needs about
// 4 GiB, so two of them are never held together.
constexpr std::uint64_t k_memory_budget = std::uint64_t{1} << 30;

// Enough to keep the disks busy; each worker's output is among the
// temporaries that an interruption removes, of which there is a fixed table.
constexpr std::size_t k_max_workers = 32;
static_assert(k_max_workers <= platform::k_max_temporaries);

// The most file names a box lists; the rest are counted.
constexpr std::size_t k_names_in_box = 20;

enum class Outcome { written, failed, too_many_colours };

// What became of one picture, with the lines that say so.
struct FileResult {
    Outcome outcome = Outcome::failed;
    std::vector<std::string> lines;  // each ends in "\n"
    // The failure was for want of memory or of file descriptors, which other
    // conversions held: the file is converted once more, alone, at the end.
    bool for_want_of_room = false;
    std::vector<base::Rgb> palette;  // the palette written
};

std::string line_for(const std::string& path, const std::string& text) {
    return "converter: " + base::escape_name(path) + ": " + text + "\n";
}

FileResult failure(const std::string& path, const std::string& reason) {
    return {Outcome::failed, {line_for(path, reason)}, false, {}};
}

// Whether an error says that the process or the system has no file
// descriptor left, in the words the platform's messages end in.
bool no_descriptor_left(const base::Error& error) {
    static const std::string process = std::generic_category().message(EMFILE);
    static const std::string system = std::generic_category().message(ENFILE);
    const auto ends_in = [&](const std::string& text) {
        return error.message.size() >= text.size() &&
               error.message.compare(error.message.size() - text.size(), text.size(), text) == 0;
    };
    return error.kind == base::ErrorKind::io && (ends_in(process) || ends_in(system));
}

bool for_want_of_room(const base::Error& error) {
    return error.kind == base::ErrorKind::out_of_memory || no_descriptor_left(error);
}

// The memory that the pictures being converted may hold together. Each
// conversion holds one charge, which it may change as it learns more.
class MemoryBudget {
  public:
    // Changes a charge from `from` to `to` bytes, waiting until `to` fits
    // beside what the others hold; a charge larger than the whole budget
    // waits until nothing else is held. A conversion waits holding nothing,
    // so conversions never wait for each other in a circle.
    void recharge(std::uint64_t from, std::uint64_t to) {
        std::unique_lock<std::mutex> lock(mutex_);
        held_ -= from;
        fits_.notify_all();
        fits_.wait(lock, [&] { return held_ == 0 || held_ + to <= k_memory_budget; });
        held_ += to;
    }

  private:
    std::mutex mutex_;
    std::condition_variable fits_;
    std::uint64_t held_ = 0;
};

// A conversion's charge, given back when it ends.
class Charge {
  public:
    explicit Charge(MemoryBudget& budget) : budget_(budget) {}
    ~Charge() { budget_.recharge(bytes_, 0); }
    Charge(const Charge&) = delete;
    Charge& operator=(const Charge&) = delete;

    void set(std::uint64_t bytes) {
        if (bytes == bytes_) return;
        budget_.recharge(bytes_, bytes);
        bytes_ = bytes;
    }
    std::uint64_t bytes() const { return bytes_; }

  private:
    MemoryBudget& budget_;
    std::uint64_t bytes_ = 0;
};

// What converting a picture of this size costs at most: the decoded picture
// and one index byte a pixel.
std::uint64_t picture_cost(int width, int height, base::PixelFormat format) {
    if (width <= 0 || height <= 0) return 0;
    const std::uint64_t bytes_per_pixel = format == base::PixelFormat::bgrx32  ? 4
                                          : format == base::PixelFormat::bgr24 ? 3
                                                                               : 1;
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) *
           (bytes_per_pixel + 1);
}

// Passes a picture on to another sink once its cost fits in the budget. The
// conversion is charged its file's size before the decoder starts (what a
// decoder holds of the file, and about the picture of a file stored
// uncompressed); once the picture's size is known, that cost is added: a
// whole picture and its indices, or for rows handed over one at a time one
// index byte a pixel; and for a picture whose colours may change, what that
// holds: four bytes a pixel of colours and one of new indices.
class BudgetedSink final : public decoders::PictureSink {
  public:
    BudgetedSink(decoders::PictureSink& inner, Charge& charge, bool recolouring)
        : inner_(inner), charge_(charge), recolouring_(recolouring ? 5 : 0) {}

    base::Status put_picture(base::Bitmap picture) override {
        add(picture_cost(picture.width(), picture.height(), picture.format()),
            pixels(picture.width(), picture.height()));
        return inner_.put_picture(std::move(picture));
    }
    base::Status begin_rows(const decoders::RowLayout& layout) override {
        const std::uint64_t n = pixels(layout.width, layout.height);
        add(n, n);
        return inner_.begin_rows(layout);
    }
    std::uint8_t* row_buffer(int y) override { return inner_.row_buffer(y); }
    void row_done(int y) override { inner_.row_done(y); }
    base::Status finish_rows() override { return inner_.finish_rows(); }
    void put_runs(int y, std::span<const decoders::Run> runs) override { inner_.put_runs(y, runs); }

  private:
    static std::uint64_t pixels(int width, int height) {
        return static_cast<std::uint64_t>(std::max(width, 0)) *
               static_cast<std::uint64_t>(std::max(height, 0));
    }
    void add(std::uint64_t bytes, std::uint64_t pixels) {
        if (added_) return;  // one picture per sink
        added_ = true;
        charge_.set(charge_.bytes() + bytes + pixels * recolouring_);
    }

    decoders::PictureSink& inner_;
    Charge& charge_;
    std::uint64_t recolouring_;  // bytes a pixel
    bool added_ = false;
};

class OutputSink final : public format::ByteSink {
  public:
    explicit OutputSink(platform::OutputFile& file) : file_(file) {}
    void write(const std::uint8_t* data, std::size_t n) override { file_.write(data, n); }

  private:
    platform::OutputFile& file_;
};

std::string too_many_colours_line(std::uint64_t colours) {
    const std::string count =
        colours > 256 ? std::to_string(colours) : std::string("more than 256");
    return count + " colours; at most 256 fit";
}

// How the colours of every picture of the run are made.
struct ColourRules {
    decoders::DecodeOptions decode;                 // --transparent COLOUR: the key colour
    std::optional<int> colours;                     // --colours N
    std::optional<std::vector<base::Rgb>> palette;  // --palette FILE, or the --shared one
    bool keep_palette = false;                      // --keep-palette
    bool dither = true;
    bool frames = false;  // --frames
    // --shared: the pictures its first reading could not read, with the
    // reason; they fail rather than go onto a palette chosen without them.
    std::map<std::string, base::Error> unread;
};

// The colours a picture's palette needs beyond its own for the key colour,
// which every output made with --transparent holds at index 0.
std::size_t key_extra(const IndexSink& indices, const ColourRules& rules) {
    const auto& key = rules.decode.transparent;
    if (!key || indices.too_many_colours()) return 0;
    const auto palette = indices.palette();
    return std::find(palette.begin(), palette.end(), *key) == palette.end() ? 1 : 0;
}

// --frames: an animated GIF to one file a frame, all on one palette.

// "<input>.N.kpal", N zero-padded to the digits of the last frame's number.
std::string frame_name(const std::string& input, int n, int count) {
    const std::size_t digits = std::to_string(count - 1).size();
    const std::string number = std::to_string(n);
    return input + "." + std::string(digits - std::min(digits, number.size()), '0') + number +
           ".kpal";
}

// The frames of the file, opened; nothing when the file is not a GIF of
// more than one frame. A file that cannot be read, or an animation whose
// frames cannot be composed, fails with `why`: a file not read whole is never
// taken for a still picture.
struct FrameFile {
    platform::FileData data;
    decoders::gif::Frames frames;
    std::optional<base::Rgb> key;  // --transparent
    std::optional<base::Error> why;
};

std::unique_ptr<FrameFile> open_frames(const std::string& input, const ColourRules& rules) {
    auto file = std::make_unique<FrameFile>();
    auto read = platform::read_file(input);
    if (!read) {
        // A folder, a device and the like fail as pictures do.
        if (read.error().kind == base::ErrorKind::not_regular) return nullptr;
        file->why = read.error();
        return file;
    }
    file->data = std::move(read.value());
    if (!decoders::gif::sniff(
            file->data.bytes().first(std::min(file->data.size, decoders::k_sniff_bytes))))
        return nullptr;
    file->key = rules.decode.transparent;
    decoders::MemorySource source(file->data.bytes());
    const base::Status opened = file->frames.open(source, file->key);
    if (file->frames.count() < 2) return nullptr;
    if (!opened) {
        // The format's reason with its name; the machine's failures in their own words.
        const base::Error& e = opened.error();
        const bool machine =
            e.kind == base::ErrorKind::io || e.kind == base::ErrorKind::out_of_memory;
        file->why = machine ? e : base::make_error(e.kind, "GIF: " + e.message);
    }
    return file;
}

// Calls `each(frame, n)` for every frame that can be read, in order, or
// until `each` clears `going`; the number of frames read, or why a frame
// cannot be read.
template <class Each>
base::Result<int> each_frame(FrameFile& file, base::Warnings& warnings, const Each& each,
                             const bool* going = nullptr) {
    decoders::MemorySource source(file.data.bytes());
    if (base::Status s = file.frames.open(source, file.key); !s) return s.error();
    int n = 0;
    for (;; ++n) {
        if (going && !*going) return n;
        auto frame = file.frames.next(warnings);
        if (!frame) return frame.error();
        if (!frame.value()) return n;
        if (base::Status s = each(*frame.value(), n); !s) return s.error();
    }
}

// The colours of every frame in order of first occurrence (the key first),
// up to one more than `most`.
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

base::Result<base::Bitmap> copy_of(const base::Bitmap& frame) {
    auto made = platform::create_bitmap(frame.width(), frame.height(), frame.format());
    if (!made) return made.error();
    for (int y = 0; y < frame.height(); ++y)
        std::memcpy(made.value().row(y), frame.row(y), std::size_t(frame.width()) * 3);
    return made;
}

// The palette of --colours N chosen from all frames together; the frames'
// warnings and their number as this reading finds them.
base::Result<std::vector<base::Rgb>> chosen_palette(FrameFile& file, const ColourRules& rules,
                                                    base::Warnings& warnings, int& count) {
    palette::SharedPalette shared(*rules.colours, rules.decode.transparent);
    base::Warnings all;
    auto added = each_frame(file, all, [&](const base::Bitmap& frame, int) -> base::Status {
        auto copy = copy_of(frame);
        if (!copy) return copy.error();
        return add_to_shared(std::move(copy.value()), shared);
    });
    if (!added) return added.error();
    warnings = std::move(all);
    count = added.value();
    auto chosen = shared.choose();
    if (!chosen)
        return base::make_error(base::ErrorKind::out_of_memory,
                                "cannot choose the frames' palette: " + chosen.error().message);
    return std::move(chosen.value());
}

// The palette every frame is mapped onto: --palette's, the frames' own
// colours when they fit, else one chosen from all frames with --colours.
base::Result<std::vector<base::Rgb>> frames_palette(FrameFile& file, const ColourRules& rules,
                                                    base::Warnings& warnings, bool& reduced,
                                                    int& count) {
    if (rules.palette) {
        auto counted =
            each_frame(file, warnings, [](const base::Bitmap&, int) { return base::Status{}; });
        if (!counted) return counted.error();
        count = counted.value();
        return *rules.palette;
    }
    const std::size_t most = rules.colours ? std::size_t(*rules.colours) : 256;
    std::vector<base::Rgb> colours;
    std::unordered_set<base::Rgb> seen;
    if (const auto& key = rules.decode.transparent) {
        colours.push_back(*key);
        seen.insert(*key);
    }
    // With --colours, the counting stops once the frames need a palette
    // chosen: the choosing reads every frame anyway.
    bool going = true;
    const auto counting = [&](const base::Bitmap& frame, int) {
        add_colours(frame, colours, seen, most);
        if (rules.colours && colours.size() > most) going = false;
        return base::Status{};
    };
    auto counted = each_frame(file, warnings, counting, &going);
    if (!counted) return counted.error();
    count = counted.value();
    reduced = colours.size() > most;
    if (!reduced) return colours;
    if (!rules.colours)
        return base::make_error(base::ErrorKind::too_large,
                                "the frames have " + too_many_colours_line(0));
    return chosen_palette(file, rules, warnings, count);
}

// Writes one frame file, mapped onto the palette, and leaves it to be
// committed: it takes its name only once every frame is written.
base::Result<platform::OutputFile> write_frame(const base::Bitmap& frame, const std::string& output,
                                               const std::vector<base::Rgb>& palette,
                                               const ColourRules& rules, bool dither) {
    auto copy = copy_of(frame);
    if (!copy) return copy.error();
    auto mapped = map_picture(std::move(copy.value()), palette, dither, rules.decode.transparent);
    if (!mapped) return mapped.error();
    auto created = platform::OutputFile::create(output);
    if (!created) return created.error();
    OutputSink bytes(created.value());
    if (!write_recoloured(bytes, mapped.value(), frame.width(), frame.height()))
        return base::make_error(base::ErrorKind::malformed, "no KPAL file can hold this picture");
    return std::move(created.value());
}

// Every frame of the file to its own file, all of them or none: a frame
// that cannot be read, written or named leaves every earlier output of the
// file as it was, and no new one.
FileResult convert_frames(const std::string& input, FrameFile& file, Charge& charge,
                          const ColourRules& rules) {
    FileResult result;
    if (file.why) {
        result.for_want_of_room = for_want_of_room(*file.why);
        result.lines.push_back(line_for(input, file.why->message));
        return result;
    }
    const int width = file.frames.width();
    const int height = file.frames.height();
    if (auto problem = recolour_size_problem(width, height)) return failure(input, *problem);
    // The canvas, what disposal puts back, a copy, its colours and indices.
    charge.set(charge.bytes() + std::uint64_t(width) * std::uint64_t(height) * 14);
    base::Warnings warnings;
    bool reduced = false;
    ProgressLine::stage(input, "choosing the frames' palette");
    int count = 0;
    auto palette = frames_palette(file, rules, warnings, reduced, count);
    for (const std::string& w : warnings.lines())
        result.lines.push_back(line_for(input, "warning: " + w));
    if (!palette) {
        result.outcome = palette.error().kind == base::ErrorKind::too_large
                             ? Outcome::too_many_colours
                             : Outcome::failed;
        result.for_want_of_room = for_want_of_room(palette.error());
        result.lines.push_back(line_for(input, palette.error().message));
        return result;
    }
    ProgressLine::stage(input, "writing the frames");
    base::Warnings again;
    platform::OutputGroup outputs;
    std::string failed_path = input;
    auto done = each_frame(file, again, [&](const base::Bitmap& frame, int n) -> base::Status {
        failed_path = frame_name(input, n, count);
        auto out = write_frame(frame, failed_path, palette.value(), rules, rules.dither && reduced);
        if (!out) return out.error();
        outputs.add(std::move(out.value()));
        return {};
    });
    std::vector<std::string> left_behind;
    base::Status named = done ? outputs.commit(left_behind) : base::Status{done.error()};
    if (done && !named) failed_path = frame_name(input, static_cast<int>(outputs.failed()), count);
    for (const std::string& left : left_behind)
        result.lines.push_back(line_for(input, "warning: cannot remove " + left));
    if (!named) {
        result.for_want_of_room = for_want_of_room(named.error());
        result.lines.push_back(line_for(failed_path, named.error().message));
        return result;
    }
    result.outcome = Outcome::written;
    result.palette = std::move(palette.value());
    return result;
}

// --palette for a picture of at most 256 colours: each colour's index into
// the palette, the picture's indices translated; false when only mapping
// every pixel gives the right ones.
bool map_indexed(IndexSink& indices, const ColourRules& rules) {
    const auto each = palette::map_each_colour(indices.palette(), *rules.palette, rules.dither,
                                               rules.decode.transparent);
    if (!each) return false;
    format::IndexMap to = indices.map();
    for (std::uint8_t& m : to) m = (*each)[m < each->size() ? m : 0];
    indices.translate(to);
    return true;
}

// The picture reduced (--colours) or mapped (--palette) from its colours,
// which the index sink gives up.
base::Result<Recoloured> recolour(IndexSink& indices, const ColourRules& rules) {
    const int width = indices.width();
    const int height = indices.height();
    auto colours = indices.take_colours();
    if (!colours) return colours.error();
    if (rules.palette) {
        return map_colours(std::move(colours.value()), width, height, *rules.palette, rules.dither,
                           rules.decode.transparent);
    }
    return reduce_colours(std::move(colours.value()), width, height, *rules.colours, rules.dither,
                          rules.decode.transparent);
}

// One picture from its file to "<input>.kpal": load, index, write. A picture
// of more colours than --colours allows is reduced; with --palette every
// picture is mapped onto that palette, which the output keeps as it is.
FileResult convert_file(const std::string& input, Charge& charge, const ColourRules& rules) {
    if (const auto found = rules.unread.find(input); found != rules.unread.end()) {
        FileResult result = failure(input, found->second.message);
        result.for_want_of_room = for_want_of_room(found->second);
        return result;
    }
    if (rules.frames) {
        if (auto frames = open_frames(input, rules))
            return convert_frames(input, *frames, charge, rules);
    }
    const std::string output = input + ".kpal";
    FileResult result;
    base::Warnings warnings;
    // The rows become palette indices as the decoder hands them over; when
    // the colours may change, a picture of too many keeps its colours, so
    // that it is read only once.
    IndexSink indices;
    const bool recolouring = rules.colours || rules.palette;
    if (recolouring) indices.keep_colours_beyond_256(max_recolour_pixels());
    // --keep-palette: pictures with a table of their own keep it.
    KeptPaletteSink kept(indices, rules.decode.transparent);
    BudgetedSink sink(rules.keep_palette ? static_cast<decoders::PictureSink&>(kept) : indices,
                      charge, recolouring);
    const base::Status loaded = decoders::load_picture(input, sink, warnings, rules.decode);
    for (const std::string& w : warnings.lines())
        result.lines.push_back(line_for(input, "warning: " + w));
    const bool kept_table = rules.keep_palette && kept.kept();
    if (loaded && rules.keep_palette && !kept_table) {
        result.lines.push_back(line_for(input, "warning: " + kept.why_not_kept()));
    }
    const auto fail = [&](const std::string& path, const std::string& reason, Outcome outcome) {
        result.outcome = outcome;
        result.lines.push_back(line_for(path, reason));
        return result;
    };
    const auto failed = [&](const std::string& path, const base::Error& error) {
        result.for_want_of_room = for_want_of_room(error);
        return fail(path, error.message, Outcome::failed);
    };
    if (!loaded) return failed(input, loaded.error());
    const std::size_t colours_needed = indices.palette().size() + key_extra(indices, rules);
    const bool over_colours =
        indices.too_many_colours() ||
        (rules.colours && colours_needed > static_cast<std::size_t>(*rules.colours));
    if ((indices.too_many_colours() || colours_needed > 256) && !rules.colours && !rules.palette &&
        !kept_table) {
        return fail(input,
                    too_many_colours_line(indices.colour_count() + key_extra(indices, rules)),
                    Outcome::too_many_colours);
    }

    // The palette of the output and its indices, when the colours change:
    // with --palette a picture of few colours is mapped colour by colour
    // where that gives what mapping every pixel would.
    std::optional<Recoloured> changed;
    bool mapped = false;
    const int width = kept_table ? kept.width() : indices.width();
    const int height = kept_table ? kept.height() : indices.height();
    if (rules.palette || over_colours) {
        if (auto problem = recolour_size_problem(width, height))
            return fail(input, *problem, Outcome::failed);
        if (rules.palette && !indices.too_many_colours()) mapped = map_indexed(indices, rules);
        if (!mapped) {
            ProgressLine::stage(input, rules.palette ? "mapping" : "choosing the palette, mapping");
            auto recoloured = recolour(indices, rules);
            if (!recoloured) return failed(input, recoloured.error());
            changed = std::move(recoloured.value());
        }
    }

    ProgressLine::stage(input, "writing");
    auto created = platform::OutputFile::create(output);
    if (!created) return failed(output, created.error());
    platform::OutputFile& file = created.value();
    OutputSink bytes(file);
    std::vector<base::Rgb> new_palette;
    bool encoded = false;
    if (changed) {
        encoded = write_recoloured(bytes, *changed, width, height);
        new_palette = std::move(changed->palette);
    } else if (mapped) {
        new_palette = *rules.palette;
        encoded =
            format::write_kpal(bytes, width, height, new_palette, indices.rows(), indices.map());
    } else if (kept_table) {
        new_palette.assign(kept.palette().begin(), kept.palette().end());
        encoded = format::write_kpal(bytes, width, height, new_palette, kept.rows(), kept.map());
    } else {
        const auto own = indices.palette();
        new_palette.assign(own.begin(), own.end());
        format::IndexMap map = indices.map();
        // The key colour at index 0; the check above left room for it.
        if (rules.decode.transparent)
            palette::put_key_first(*rules.decode.transparent, new_palette, map);
        encoded = format::write_kpal(bytes, width, height, new_palette, indices.rows(), map);
    }
    if (!encoded) return fail(output, "no KPAL file can hold this picture", Outcome::failed);
    if (auto committed = file.commit(); !committed) return failed(output, committed.error());
    result.outcome = Outcome::written;
    result.palette = std::move(new_palette);
    return result;
}

// The same, for one file among others; running out of memory fails this
// file alone. Its line then is the one made for it before the run, since
// making another takes memory too.
FileResult convert_one(const std::string& input, MemoryBudget& budget, const ColourRules& rules) {
    try {
        if (input.empty()) return failure(input, "empty file name");
        Charge charge(budget);
        std::error_code error;
        const std::uintmax_t file_size = std::filesystem::file_size(input, error);
        if (!error) charge.set(file_size);
        ProgressLine::stage(input, "decoding");
        return convert_file(input, charge, rules);
    } catch (const std::bad_alloc&) {
        FileResult result;  // allocates nothing
        result.for_want_of_room = true;
        return result;
    }
}

// Writes what became of a file; `out_of_memory` is its line for a failure
// without lines of its own.
void report(const FileResult& result, const std::string& out_of_memory) {
    if (result.outcome == Outcome::failed && result.lines.empty()) {
        ProgressLine::say(out_of_memory);
    }
    for (const std::string& line : result.lines) ProgressLine::say(line);
    if (!result.for_want_of_room) ProgressLine::file_done();
}

// Starts up to `wanted` threads that each run `work`; fewer when the system
// cannot start more (none at all is possible: the caller works too). The
// threads are joined when the returned list goes.
template <class Work>
std::vector<std::jthread> start_workers(std::size_t wanted, const Work& work) {
    std::vector<std::jthread> pool;
    try {
        pool.reserve(wanted);
        for (std::size_t w = 0; w < wanted; ++w) pool.emplace_back(work);
    } catch (const std::system_error&) {
        // no more threads now
    } catch (const std::bad_alloc&) {
    }
    return pool;
}

// Converts every file, side by side on the machine's cores; the results in
// the order of the files. Each file's lines go out as soon as it is done.
std::vector<FileResult> convert_all(const std::vector<std::string>& files,
                                    const ColourRules& rules) {
    MemoryBudget budget;
    std::vector<FileResult> results(files.size());
    std::vector<std::string> memory_lines;
    memory_lines.reserve(files.size());
    for (const std::string& f : files) memory_lines.push_back(line_for(f, "out of memory"));
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t workers = std::min({cores, files.size(), k_max_workers});
    // A decoder may allocate its picture before the budget learns its size,
    // so pictures decoded side by side can still run out of memory, and
    // files open side by side can use up the descriptors. Such a file is
    // converted once more at the end, alone, as if named alone; and the
    // worker that met the shortage stops (unless it is the last), so that
    // fewer conversions share what there is.
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> working{workers};
    const auto retire = [&] {
        std::size_t n = working.load();
        while (n > 1 && !working.compare_exchange_weak(n, n - 1)) {
        }
        return n > 1;
    };
    const bool alone = workers <= 1;
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
            results[i] = convert_one(files[i], budget, rules);
            if (alone || !results[i].for_want_of_room) {
                report(results[i], memory_lines[i]);
            } else if (retire()) {
                return;
            }
        }
    };
    {
        // Colour reductions start their threads before anything else runs.
        std::optional<palette::ReductionThread> reductions;
        if (rules.colours && !alone) reductions.emplace();
        // The calling thread is one of the workers.
        const std::vector<std::jthread> pool = start_workers(workers - 1, work);
        working -= workers - 1 - pool.size();
        work();
    }  // joined here
    for (std::size_t i = 0; i < files.size() && !alone; ++i) {
        if (results[i].for_want_of_room) {
            report(results[i] = convert_one(files[i], budget, rules), memory_lines[i]);
        }
    }
    return results;
}

// "BMP, ICO, JPEG, PNG, GIF or TGA": the formats in the loader's order.
std::string format_names() {
    std::string out;
    const auto formats = decoders::formats();
    for (std::size_t i = 0; i < formats.size(); ++i) {
        if (i > 0) out += i + 1 == formats.size() ? " or " : ", ";
        out += formats[i].name;
    }
    return out;
}

std::string usage() {
    return "usage: converter [OPTION]... [--] PICTURE...\n"
           "Converts each picture (" +
           format_names() +
           ") of at most 256 colours\n"
           "to a KPAL file beside it, PICTURE.kpal.\n"
           "  --colours N, --colors N  reduce a picture of more than N colours (1 to 256)\n"
           "                           to N, with libimagequant:  --colours 64 photo.jpg\n"
           "  --palette FILE           map every picture onto the palette of FILE, which\n"
           "                           the output keeps: same colours, same order. FILE is\n"
           "                           a KPAL file, a GIMP .gpl, JASC or RIFF .pal, .hex or\n"
           "                           .txt list, Adobe .act, or a picture of at most 256\n"
           "                           colours:  --palette game.gpl hero.png enemy.png\n"
           "  --shared                 one palette of N colours (--colours N, else 256)\n"
           "                           made from all pictures together, every output on it:\n"
           "                           --colours 64 --shared sprites/*.png\n"
           "  --save-palette FILE      also write the output's palette to FILE, as .gpl,\n"
           "                           .pal (JASC), .hex, .act or .kpal (1 x N picture);\n"
           "                           one picture, or several with --shared or --palette\n"
           "  --keep-palette           a picture with a colour table (palette PNG, GIF,\n"
           "                           BMP, ICO, colour-mapped TGA) keeps it: same entries,\n"
           "                           same order, each pixel its index; other pictures\n"
           "                           as without it, with a warning:  --keep-palette hero.png\n"
           "  --frames                 every frame of an animated GIF as it is shown, each\n"
           "                           to PICTURE.N.kpal (N from 0), all on one palette;\n"
           "                           with --colours N reduced to N colours when the\n"
           "                           frames have more:  --frames --colours 64 walk.gif\n"
           "  --no-dither              nearest colours only (no Floyd-Steinberg dithering)\n"
           "  --transparent RRGGBB     pixels the file marks fully transparent take this\n"
           "                           colour, at index 0 of the output's palette (with\n"
           "                           --palette or --keep-palette: its first entry of\n"
           "                           that colour)\n"
           "  --help                   show this text and exit\n"
           "  --version                show the version and exit\n"
           "  --                       end of options: every argument after it is a picture\n";
}

// --shared: the palette of all pictures together, chosen in a first reading;
// the conversions then map each picture onto it as with --palette.
void share_palette(const Options& line, ColourRules& rules) {
    auto shared = choose_shared_palette(
        line.files, line.colours.value_or(256), rules.decode,
        [&](std::size_t i) {
            ProgressLine::stage(line.files[i], "counting colours for the shared palette");
        },
        rules.unread);
    if (!shared) {
        // No picture can be read: each says why when it is converted. No
        // palette can be chosen: each picture read fails for that reason.
        if (shared.error().kind == base::ErrorKind::malformed) return;
        for (const std::string& file : line.files) rules.unread.try_emplace(file, shared.error());
        return;
    }
    rules.palette = std::move(shared.value());
}

// --save-palette: the palette of the first picture written (all share it when
// there are several), at index 0 the key colour's place.
std::optional<int> save_palette(const std::string& path, const std::vector<FileResult>& results,
                                const ColourRules& rules) {
    const auto written = std::find_if(results.begin(), results.end(), [](const FileResult& r) {
        return r.outcome == Outcome::written;
    });
    if (written == results.end()) return std::nullopt;  // the pictures said why
    std::optional<int> transparent;
    if (const auto& key = rules.decode.transparent) {
        const auto at = std::find(written->palette.begin(), written->palette.end(), *key);
        if (at != written->palette.end())
            transparent = static_cast<int>(at - written->palette.begin());
    }
    if (auto saved = write_palette_file(path, written->palette, transparent); !saved) {
        ProgressLine::say(line_for(path, saved.error().message));
        return k_exit_failed;
    }
    return std::nullopt;
}

// The box for a run of several files: the names of those refused.
std::string box_text_for(const std::vector<std::string>& refused) {
    std::string text = std::string(k_too_many_colours_text) + "\n";
    for (std::size_t i = 0; i < refused.size() && i < k_names_in_box; ++i) {
        text += '\n';
        text += base::escape_name(refused[i]);
    }
    if (refused.size() > k_names_in_box) {
        text += "\n... and " + std::to_string(refused.size() - k_names_in_box) + " more";
    }
    return text;
}

}  // namespace

// The message box is for a user who started the program from the desktop,
// where nothing else would tell them: started from a terminal, the stderr
// lines are the message. From the desktop, one picture of too many colours
// gets the box it always had; several files get one box at the end that names
// the pictures refused for it.
int run(const std::vector<std::string>& args) {
    const auto parsed = parse_options(args);
    if (const auto* bad = std::get_if<UsageError>(&parsed)) {
        platform::write_error_line("converter: " + base::escape_name(bad->message) + "\n");
        return k_exit_usage;
    }
    const Options& line = std::get<Options>(parsed);
    if (line.help) {
        std::fputs(usage().c_str(), stdout);
        return k_exit_written;
    }
    if (line.version) {
        std::printf("converter (kpal) %s\n", platform::k_version);
        return k_exit_written;
    }
    const auto named = [](const std::string& f) { return !f.empty(); };
    if (std::none_of(line.files.begin(), line.files.end(), named)) {
        std::fputs(usage().c_str(), stderr);
        return k_exit_usage;
    }
    if (const auto clash = same_file_problem(line)) {
        platform::write_error_line("converter: " + base::escape_name(clash->message) + "\n");
        return k_exit_usage;
    }

    ColourRules rules;
    rules.decode.transparent = line.transparent;
    rules.colours = line.colours;
    rules.dither = line.dither;
    rules.keep_palette = line.keep_palette;
    rules.frames = line.frames;
    if (line.palette_file) {
        auto palette = read_palette_file(*line.palette_file);
        if (!palette) {
            platform::write_error_line(line_for(*line.palette_file, palette.error().message));
            return k_exit_usage;
        }
        rules.palette = std::move(palette.value());
        if (const auto& key = line.transparent;
            key &&
            std::find(rules.palette->begin(), rules.palette->end(), *key) == rules.palette->end()) {
            platform::write_error_line(
                line_for(*line.palette_file,
                         "the palette lacks the --transparent colour " + colour_text(*key)));
            return k_exit_usage;
        }
    }
    std::vector<FileResult> results;
    {
        // Workers are all joined before the line goes.
        const auto progress = ProgressLine::start(line.files.size());
        if (line.shared) {
            share_palette(line, rules);
        }
        results = convert_all(line.files, rules);
        if (line.save_palette) {
            if (auto failed = save_palette(*line.save_palette, results, rules)) return *failed;
        }
    }
    std::vector<std::string> refused;
    bool all_written = true;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (results[i].outcome != Outcome::written) all_written = false;
        if (results[i].outcome == Outcome::too_many_colours) refused.push_back(line.files[i]);
    }
    if (!refused.empty() && !platform::started_from_console()) {
        platform::show_message_box("Error", line.files.size() == 1
                                                ? std::string(k_too_many_colours_text)
                                                : box_text_for(refused));
    }
    return all_written ? k_exit_written : k_exit_failed;
}

}  // namespace converter
