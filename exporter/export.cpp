// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/export.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <variant>

#include "base/escape.hpp"
#include "exporter/destination.hpp"
#include "exporter/options.hpp"
#include "format-cpp/reader.hpp"
#include "platform/command_line.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"
#include "platform/file_identity.hpp"
#include "platform/standard_streams.hpp"

namespace exporter {
namespace {

// Takes kpal-export from its arguments to an exit status. run refuses a command line it cannot
// take, prints the usage text or the version, and looks for clashing file names; prepare then
// reads standard input, checks the transparent index and makes the output folder. After that
// export_file takes the inputs in turn: it settles the output name, reads the picture, counts the
// colours it needs and writes a PNG or a C header. read_input and write_output write the line for
// their own failure, so export_file only passes the failure on. One failed input does not stop
// those after it.
constexpr const char* k_usage =
    "usage: kpal-export [OPTION]... [--] FILE.kpal...\n"
    "Writes each KPAL file out again as an indexed PNG, FILE.kpal.png: the same\n"
    "palette in the same order, the same index for every pixel. A FILE of - is\n"
    "standard input, written to standard output unless -o or --c names a file.\n"
    "  -o FILE, --output FILE  the file to write (for one KPAL file); - is stdout\n"
    "  --out-dir DIR           every output into DIR, made if missing\n"
    "  --skip-existing         leave an output that exists as it is, and say so\n"
    "  --transparent INDEX     palette entry INDEX transparent in the PNG (tRNS)\n"
    "  --c NAME                a C header NAME.h instead (for one KPAL file): NAME_WIDTH,\n"
    "                          NAME_HEIGHT, NAME_COLOURS, NAME_BITS, NAME_palette (red,\n"
    "                          green, blue) and NAME_pixels, packed 1, 2, 4 or 8 bits an\n"
    "                          index, most significant first, each row from a new byte\n"
    "  --rgb565                with --c: the palette as 16-bit RGB565 values\n"
    "  --force                 with --c: write a header above 1 GiB too (one above\n"
    "                          64 MiB comes with a warning: compilers may fail on it)\n"
    "  -q, --quiet             no warnings (failures still have a line each)\n"
    "  --verbose               a line for each file written: name, size, colours\n"
    "  -h, --help              show this text and exit\n"
    "  -V, --version           show the version and exit\n"
    "  --                      end of options: every argument after it is a file\n"
    "Exit status: 0 when every file was written (or skipped), 1 when one was not,\n"
    "2 for a command line that cannot be taken (nothing is written then).\n";

// Tests outputs as well as inputs, since both directions share the name "-".
bool is_stdin(const std::string& name) { return name == k_standard_stream; }

// Takes an input's path as it is; callers naming an output that may be "-" pass it through
// shown_output first, or the line would speak of standard input. The escaping covers the name
// only, so text goes out as given.
std::string line_for(const std::string& path, const std::string& text) {
    return "kpal-export: " + base::escape_name(shown_input(path)) + ": " + text + "\n";
}

// Lines that --quiet silences go through here. Failures call write_error_line directly and so
// appear with --quiet too.
void warn(const Options& options, const std::string& line) {
    if (!options.quiet) platform::write_error_line(line);
}

// Reads the KPAL file as the viewer does. A file the viewer would show only
// in part is not exported: the pixels it lacks have no index.
template <class Source>
base::Status read_picture(Source& file, format::Picture& picture) {
    using base::ErrorKind;
    using base::make_error;
    const format::Reading reading = format::read_kpal_file(file, picture);
    // Looked at before the status: a problem met while reading outranks whatever status came with
    // it, and its own text is passed on.
    if (!reading.problem.empty()) return make_error(ErrorKind::io, reading.problem);
    switch (reading.status) {
        case format::ReadStatus::ok:
            return {};
        case format::ReadStatus::not_kpal:
            return make_error(ErrorKind::malformed, "not a KPAL file");
        // Some pixels were decoded, but the picture is refused whole. With 90 of 100 pixels the
        // message reads "90 of 100 pixels"; the caller stops before any output is opened.
        case format::ReadStatus::not_enough_data:
            return make_error(ErrorKind::truncated, "pixel data end early (" +
                                                        std::to_string(picture.decoded) + " of " +
                                                        std::to_string(picture.pixel_count()) +
                                                        " pixels); nothing written");
        case format::ReadStatus::bad_size:
        case format::ReadStatus::out_of_memory:
            break;
    }
    return make_error(ErrorKind::malformed, "cannot be read");
}

// The colours an export needs: the palette's entries, and black ones up to
// the highest index when the pixels use indices beyond it (the viewer shows
// those black).
int colours_needed(const format::Picture& picture) {
    const std::uint8_t* indices = picture.indices.get();
    // Needs at least one pixel, as the result of max_element is dereferenced. Indices are bytes,
    // so top + 1 is at most 256. With 10 palette entries and a highest index of 12 the result is
    // 13; with a highest index of 4 it stays 10, so unused entries are kept.
    const std::uint8_t top = *std::max_element(indices, indices + picture.pixel_count());
    return std::max(picture.palette_size, top + 1);
}

std::string output_name(const std::string& input, const Options& options) {
    if (options.output) return *options.output;
    if (!options.out_dir && !options.c_name && is_stdin(input)) return k_standard_stream;
    const std::string last =
        options.c_name ? *options.c_name + ".h" : platform::split_name(input).last + ".png";
    if (options.out_dir) return platform::join_name(*options.out_dir, last);
    return options.c_name ? last : input + ".png";
}

// The names a run compares: standard input and output are no files.
std::string as_file(const std::string& name) { return is_stdin(name) ? std::string() : name; }

// No output may be an input or another output, under any name.
std::optional<std::string> same_file_problem(const Options& options) {
    platform::RunFiles run;
    std::vector<std::string> files;
    // One entry for each of options.files, empty ones included, so that the positions in files,
    // group and options.files match.
    for (const std::string& input : options.files) files.push_back(as_file(input));
    // All inputs are registered before the first output, so an output also clashes with an input
    // that comes later in the list.
    for (const std::string& input : files) {
        if (auto clash = run.reads(input, "the KPAL file " + input)) return clash;
    }
    // A KPAL file named twice, under any spelling, writes the same bytes twice.
    const std::vector<std::size_t> group = platform::first_of_same_file(files);
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        const std::string& input = options.files[i];
        // An empty name has no output to compare; run reports it when its turn comes.
        if (input.empty()) continue;
        const std::string output = output_name(input, options);
        // Names the option the output came from, so the message points at what to change on the
        // command line. -o is tested first, as in output_name.
        const std::string what = options.output   ? "-o " + output
                                 : options.c_name ? "--c " + *options.c_name + " (" + output + ")"
                                                  : output + " (the output of " + input + ")";
        if (auto clash = run.writes(as_file(output), what, group[i])) return clash;
    }
    return std::nullopt;
}

// One decimal, in units of 1,048,576 bytes: 67,633,152 gives "64.5 MiB". The largest 64-bit count
// needs 20 characters here, which fits the buffer.
std::string mib_text(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

// Whether a C header of that many bytes may be written, with the line that
// says why not or that warns; `input` names the picture, `output` the header.
bool c_header_allowed(std::uint64_t bytes, const std::string& input, const std::string& output,
                      const Options& options) {
    const std::string size = std::to_string(bytes) + " bytes (" + mib_text(bytes) + ")";
    switch (judge_c_header(bytes, options.force)) {
        case HeaderSize::refused:
            // Written directly, not through warn: a refusal is a failure, and --quiet does not
            // hide it.
            platform::write_error_line(line_for(
                input, "the C header would take " + size +
                           ", more than the 1 GiB allowed, as C compilers take far smaller "
                           "arrays; --force writes it all the same"));
            return false;
        case HeaderSize::large:
            // Only a warning: the header is still written, and --quiet drops the line.
            warn(options,
                 line_for(shown_output(output),
                          "warning: the C header takes " + size +
                              ", above 64 MiB: C compilers may fail on arrays that large"));
            return true;
        case HeaderSize::fine:
            break;
    }
    return true;
}

// --c: the header's size as the KPAL header declares it, before the pixels
// take their memory; the fewest bits an index the palette allows.
template <class Source>
bool declared_header_allowed(Source& file, const std::string& input, const Options& options) {
    // A Picture of its own, filled only as far as the palette. The source has moved on afterwards,
    // so the caller must start again from the first byte before reading the pixels.
    format::Picture head;
    // True here means no objection, not that the file is good; read_picture meets the same problem
    // later and reports it.
    if (format::read_kpal_palette(file, head) != format::ReadStatus::ok) return true;
    const int width = head.header.width, height = head.header.height;
    if (!kpal_size_usable(width, height)) return true;  // the reading proper says what is wrong
    // A lower bound, since pixels may use indices beyond the palette. A palette of 2 entries
    // counts as 1 bit an index, but a pixel of index 5 makes it 6 colours and 4 bits. write_output
    // therefore judges the size again with the final count. An empty palette counts as one colour.
    const std::uint64_t least = c_header_size(width, height, std::max(head.palette_size, 1),
                                              *options.c_name, options.rgb565, shown_input(input));
    // A size that is merely large passes without a word, so its warning comes once, from
    // write_output, with the final size.
    if (judge_c_header(least, options.force) != HeaderSize::refused) return true;
    // Judges the same size again, now to write the refusal's line; the result is false.
    return c_header_allowed(least, input, output_name(input, options), options);
}

// Standard input, read whole before anything else happens.
struct Stdin {
    // Filled by prepare when "-" is among the files, and empty otherwise. bytes() dereferences it
    // unchecked, so call it only for an input that is_stdin accepts, and only after prepare.
    std::optional<platform::FileData> data;
    std::span<const std::uint8_t> bytes() const { return data->bytes(); }
};

// The picture of one input, from its file or from standard input; false
// after the line that says why there is none.
bool read_input(const std::string& input, const Options& options, const Stdin& in,
                format::Picture& read) {
    if (is_stdin(input)) {
        format::MemorySource head(in.bytes());
        if (options.c_name && !declared_header_allowed(head, input, options)) return false;
        // A second source over the same bytes, so that reading starts at the beginning again; a
        // file is rewound with seek(0) for the same purpose.
        format::MemorySource source(in.bytes());
        if (base::Status s = read_picture(source, read); !s) {
            platform::write_error_line(line_for(input, s.error().message));
            return false;
        }
        return true;
    }
    auto opened = platform::InputFile::open(input);
    if (!opened) {
        platform::write_error_line(line_for(input, opened.error().message));
        return false;
    }
    platform::InputFile& file = opened.value();
    // The order matters: the size check reads the head of the file, then seek(0) brings it back
    // for read_picture. Without --c nothing has been read yet and no seek is made, so plain PNG
    // export does not ask for a rewind.
    if (options.c_name && (!declared_header_allowed(file, input, options) || !file.seek(0))) {
        // A refused header already has its line from c_header_allowed; only a failure of the file
        // itself still needs one.
        if (file.failed()) platform::write_error_line(line_for(input, file.read_error().message));
        return false;
    }
    if (base::Status s = read_picture(file, read); !s) {
        platform::write_error_line(line_for(input, s.error().message));
        return false;
    }
    return true;
}

// Writes the picture read from input to output; the bytes written, or
// nothing after the line that says why not.
std::optional<std::uint64_t> write_output(const Picture& picture, const std::string& input,
                                          const std::string& output, const Options& options) {
    if (options.c_name) {
        // Takes the same name, palette form and source text as write_c_header below. They must
        // stay alike, because this figure is both what the limit is tested against and what
        // --verbose reports.
        const std::uint64_t bytes =
            c_header_size(picture.view.width, picture.view.height, picture.colours, *options.c_name,
                          options.rgb565, shown_input(input));
        if (!c_header_allowed(bytes, input, output, options)) return std::nullopt;
        const base::Status s =
            write_c_header(picture, *options.c_name, options.rgb565, shown_input(input), output);
        if (s) return bytes;
        platform::write_error_line(line_for(shown_output(output), s.error().message));
        return std::nullopt;
    }
    const auto written = write_png(picture, options.transparent, output);
    if (written) return written.value();
    platform::write_error_line(line_for(shown_output(output), written.error().message));
    return std::nullopt;
}

bool export_file(const std::string& input, const Options& options, const Stdin& in) {
    const std::string output = output_name(input, options);
    // Comes before the input is read, so a skipped file costs no decoding and counts as success
    // even if its KPAL file is damaged. Standard output is never skipped.
    if (options.skip_existing && !is_stdin(output) && platform::identify_name(output).file) {
        warn(options, line_for(output, "exists; skipped"));
        return true;
    }
    format::Picture read;
    if (!read_input(input, options, in, read)) return false;
    // The picture's view comes from read, which stays in scope until the output is written. The
    // colour count may exceed the palette's size, and the writers go by the count.
    const Picture picture{read.view(), colours_needed(read)};
    if (picture.colours > read.palette_size) {
        warn(options, line_for(input, "warning: indices beyond the palette of " +
                                          std::to_string(read.palette_size) +
                                          " colours show black; the palette written has " +
                                          std::to_string(picture.colours)));
    }
    const std::optional<std::uint64_t> bytes = write_output(picture, input, output, options);
    if (bytes && options.verbose) {
        platform::write_error_line(
            line_for(shown_output(output), "written, " + std::to_string(*bytes) + " bytes, " +
                                               std::to_string(picture.colours) + " colours"));
    }
    // Bytes are present only when the output was written, so this is also the result for the exit
    // status.
    return bytes.has_value();
}

// --transparent INDEX: an entry of every input's palette. Inputs that cannot
// be read are left to their export, which says why.
std::optional<std::string> transparent_problem(const Options& options, const Stdin& in) {
    // Dereferenced unchecked: prepare calls this only when --transparent was given.
    const int index = *options.transparent;
    for (const std::string& input : options.files) {
        format::Picture head;
        // Starts as a failure so that a file that does not open falls through to the continue
        // below.
        format::ReadStatus status = format::ReadStatus::not_kpal;
        if (is_stdin(input)) {
            format::MemorySource source(in.bytes());
            status = format::read_kpal_palette(source, head);
        } else if (input.empty()) {
            continue;
        } else if (auto opened = platform::InputFile::open(input)) {
            status = format::read_kpal_palette(opened.value(), head);
        }
        // Compared with the palette the file declares, not with the count colours_needed may
        // raise. With 16 entries, 15 passes and 16 is refused with "(0 to 15)". The first input
        // that does not fit ends the search.
        if (status != format::ReadStatus::ok || index < head.palette_size) continue;
        return "--transparent " + std::to_string(index) + ": " + shown_input(input) + " has " +
               std::to_string(head.palette_size) + " palette entries (0 to " +
               std::to_string(head.palette_size - 1) + ")";
    }
    return std::nullopt;
}

// What comes before the first export: standard input read, --transparent
// checked, the output folder made. The exit status when the run ends here.
std::optional<int> prepare(const Options& options, Stdin& in) {
    if (std::find(options.files.begin(), options.files.end(), k_standard_stream) !=
        options.files.end()) {
        // Must come first: transparent_problem and the exports take their bytes from here, and the
        // stream is read just once. A failure ends the whole run, even if other files were named.
        auto read = platform::read_standard_input();
        if (!read) {
            platform::write_error_line(line_for(k_standard_stream, read.error().message));
            return k_exit_failed;
        }
        in.data.emplace(std::move(read.value()));
    }
    // Checked before the folder is made, so a refused command line leaves no new folder behind.
    if (options.transparent) {
        if (const auto problem = transparent_problem(options, in)) {
            platform::write_error_line("kpal-export: " + base::escape_name(*problem) +
                                       "; nothing was written\n");
            return k_exit_usage;
        }
    }
    if (options.out_dir) {
        if (base::Status made = platform::make_folders(*options.out_dir); !made) {
            platform::write_error_line(
                line_for(*options.out_dir, "cannot create folder: " + made.error().message));
            return k_exit_failed;
        }
    }
    return std::nullopt;
}

}  // namespace

// Stops at the sizes that divide a byte evenly: 3 colours take 2 bits, 5 take 4, and 17 already
// take 8.
int index_bits(int colours) {
    if (colours <= 2) return 1;
    if (colours <= 4) return 2;
    if (colours <= 16) return 4;
    return 8;
}

void pack_row(const std::uint8_t* indices, int width, int bits, std::uint8_t* out) {
    // Whole bytes need no shifting, so the row is copied as it is.
    if (bits == 8) {
        std::copy(indices, indices + width, out);
        return;
    }
    const int per_byte = 8 / bits;
    for (int x = 0; x < width; x += per_byte) {
        unsigned byte = 0;
        for (int k = 0; k < per_byte; ++k) {
            // Past the end of the row the index is 0, which pads the last byte and keeps the read
            // inside the width indices.
            const unsigned index = x + k < width ? indices[x + k] : 0u;
            // The first index lands in the highest bits. At 2 bits, the row 1, 2, 3 gives 64 + 32
            // + 12 = 108. Each index must be below 2 to the power of bits, or it would spill into
            // its neighbour's bits.
            byte |= index << (8 - bits * (k + 1));
        }
        *out++ = static_cast<std::uint8_t>(byte);
    }
}

int run(const std::vector<std::string>& args) {
    const auto parsed = parse_options(args);
    if (const auto* bad = std::get_if<UsageError>(&parsed)) {
        platform::write_error_line("kpal-export: " + base::escape_name(bad->message) + "\n");
        return k_exit_usage;
    }
    const Options& options = std::get<Options>(parsed);
    if (options.help) {
        std::fputs(k_usage, stdout);
        return k_exit_written;
    }
    if (options.version) {
        std::printf("kpal-export (kpal) %s\n", platform::k_version);
        return k_exit_written;
    }
    const auto named = [](const std::string& f) { return !f.empty(); };
    // True for an empty list and for one holding only empty names, so both get the usage text. One
    // real name among empty ones is enough to go on.
    if (std::none_of(options.files.begin(), options.files.end(), named)) {
        std::fputs(k_usage, stderr);
        return k_exit_usage;
    }
    if (const auto clash = same_file_problem(options)) {
        platform::write_error_line("kpal-export: " + base::escape_name(*clash) +
                                   "; nothing was written\n");
        return k_exit_usage;
    }
    // Outlives the loop below, as the exports read from its bytes.
    Stdin in;
    if (const auto ended = prepare(options, in)) return *ended;
    bool all = true;
    for (const std::string& input : options.files) {
        if (input.empty()) {
            platform::write_error_line("kpal-export: empty file name\n");
            all = false;
            continue;
        }
        // export_file stands before && so that it runs even after an earlier failure; the other
        // way round, the first failure would skip all later files.
        all = export_file(input, options, in) && all;
    }
    return all ? k_exit_written : k_exit_failed;
}

}  // namespace exporter
