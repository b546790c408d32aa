// SPDX-License-Identifier: GPL-3.0-or-later
// --shared over failing calls: a batch read twice (once for the palette, once
// to convert) while the nth call of one kind fails, for every n until the
// batch makes fewer calls of that kind. Each run writes every output as a run
// without the fault does (exit 0), or names each file the fault met once, in
// a line with the reason (exit 1), keeps its earlier output and converts the
// others. The others all carry one palette: that of the whole batch, or, when
// the failed picture could not be read for the palette, that of the batch
// without it; each output is then the one a run without that picture writes.
// The --save-palette file holds the same palette, or when it alone cannot be
// written, it keeps its earlier bytes and the pictures are still written.
// Nothing is left behind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/escape.hpp"
#include "format-cpp/reader.hpp"
#include "tests/faults/sweep.hpp"
#include "tests/support/bmp_builder.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_helpers.hpp"

namespace {

using testing_support::Bytes;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

using fault_sweep::k_earlier;
using fault_sweep::small_jpeg;
using fault_sweep::small_png;

// The pictures of a batch: `few` have 256 colours or fewer together, so the
// palette is theirs as they are; `many` need reducing.
enum class Pictures { few, many };

// 16 colours in stripes.
Bytes striped_bmp() {
    std::vector<std::uint8_t> indices(64 * 48);
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<std::uint8_t>((i % 64) / 4);
    std::vector<testing_support::Rgb> palette(16);
    for (std::size_t c = 0; c < palette.size(); ++c)
        palette[c] = static_cast<testing_support::Rgb>(0x102030u * c + 0x0F);
    return testing_support::make_bmp8(64, 48, indices, palette);
}

std::map<std::string, Bytes> pictures_of(Pictures kind) {
    std::map<std::string, Bytes> p;
    p["small.png"] = small_png();
    p["tiny.bmp"] = testing_support::make_noise_bmp8(3, 2, 3);
    if (kind == Pictures::few) {
        p["striped.bmp"] = striped_bmp();
    } else {
        p["medium.bmp"] = testing_support::make_noise_bmp8(256, 128, 1);
        p["small.jpg"] = small_jpeg();
    }
    return p;
}

struct SharedCase {
    const char* name;
    const char* call;
    const char* error;  // as KPAL_FAULT names it
    int code;           // its errno; 0 for a short transfer
    Pictures pictures;
    std::vector<std::string> options;  // "@NAME": a file of the run's folder
    bool named = false;                // outputs with a temporary name from the start
    bool every = false;                // every other call instead of each one in turn
};

// The --save-palette file among the options, if any.
std::optional<std::string> palette_file(const SharedCase& c) {
    for (const std::string& o : c.options)
        if (o.starts_with("@")) return o.substr(1);
    return std::nullopt;
}

// What a run writes: each picture's output, and the palette file.
struct Written {
    std::map<std::string, Bytes> outputs;
    Bytes palette;
};

std::vector<std::string> arguments(const TempDir& dir, const SharedCase& c,
                                   const std::vector<std::string>& names) {
    std::vector<std::string> args;
    for (const std::string& o : c.options)
        args.push_back(o.starts_with("@") ? dir.file(o.substr(1)) : o);
    for (const std::string& name : names) args.push_back(dir.file(name));
    return args;
}

std::vector<std::string> names_of(const SharedCase& c) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : pictures_of(c.pictures)) names.push_back(name);
    return names;
}

// What a run without faults writes for the pictures of the case less
// `without` (none when empty).
const Written& reference(const SharedCase& c, const std::string& without) {
    static std::map<std::string, Written> made;
    std::string key = std::to_string(static_cast<int>(c.pictures)) + "|" + without;
    for (const std::string& o : c.options) key += "|" + o;
    if (const auto found = made.find(key); found != made.end()) return found->second;
    Written& w = made[key];
    const TempDir dir;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : pictures_of(c.pictures)) {
        if (name == without) continue;
        write_bytes(dir.file(name), bytes);
        names.push_back(name);
    }
    const auto r = testing_support::run_program(KPAL_FAULT_CONVERTER_PATH, arguments(dir, c, names),
                                                {"-KPAL_FAULT"}, 120);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const std::string& name : names) w.outputs[name] = read_bytes(dir.file(name + ".kpal"));
    if (const auto file = palette_file(c)) w.palette = read_bytes(dir.file(*file));
    return w;
}

// The palette of a KPAL file, or nothing when it is none.
std::optional<std::vector<base::Rgb>> palette_of(const Bytes& bytes) {
    format::MemorySource source(bytes);
    format::Picture picture;
    if (format::read_kpal(source, picture) != format::ReadStatus::ok) return std::nullopt;
    return std::vector<base::Rgb>(picture.palette.begin(),
                                  picture.palette.begin() + picture.palette_size);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(text.substr(from, end - from));
    if (from < text.size()) lines.push_back(text.substr(from));  // a line cut off
    return lines;
}

// The file a failure line names (a picture, or the palette file), or nothing.
std::optional<std::string> named_in(const std::string& line, const TempDir& dir,
                                    const std::vector<std::string>& files) {
    for (const std::string& name : files) {
        for (const std::string& path : {dir.file(name), dir.file(name) + ".kpal"}) {
            if (line.starts_with("converter: " + base::escape_name(path) + ": ")) return name;
        }
    }
    return std::nullopt;
}

// Checks one run against the promise; true when the fault fired.
bool run_and_check(const SharedCase& c, const std::string& nth) {
    SCOPED_TRACE(std::string(c.call) + " call " + nth + " fails with " + c.error);
    const std::vector<std::string> names = names_of(c);
    const std::optional<std::string> saved = palette_file(c);
    const TempDir dir;
    for (const auto& [name, bytes] : pictures_of(c.pictures)) {
        write_bytes(dir.file(name), bytes);
        write_bytes(dir.file(name + ".kpal"), k_earlier);
    }
    if (saved) write_bytes(dir.file(*saved), k_earlier);
    const std::string fired = dir.path().string() + ".fired";
    std::vector<std::string> env = {"KPAL_FAULT=" + std::string(c.call) + ":" + nth + ":" + c.error,
                                    "KPAL_FAULT_FIRED=" + fired,
                                    c.named ? "KPAL_FAULT_NAMED=1" : "-KPAL_FAULT_NAMED"};
    const auto r =
        testing_support::run_program(KPAL_FAULT_CONVERTER_PATH, arguments(dir, c, names), env, 120);
    const bool hit = std::filesystem::remove(fired);
    if (r.exit_code != 0 && r.exit_code != 1) {
        ADD_FAILURE() << "exit " << r.exit_code << ": " << r.err;
        return false;
    }
    // Interruptions, short counts and fewer threads change nothing.
    if (!hit || c.code == EINTR || c.code == 0 || c.code == EAGAIN) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }

    // Each line names one file, each failed file once, with the reason.
    std::vector<std::string> files = names;
    if (saved) files.push_back(*saved);
    std::set<std::string> failed;
    for (const std::string& line : lines_of(r.err)) {
        const auto name = named_in(line, dir, files);
        if (!name) {
            ADD_FAILURE() << "a line names no file of the batch: " << line;
            continue;
        }
        EXPECT_TRUE(failed.insert(*name).second) << *name << " is named twice:\n" << r.err;
        const std::string reason = c.code == ENOMEM ? "memory" : std::strerror(c.code);
        EXPECT_NE(line.find(reason), std::string::npos) << "no reason given: " << line;
    }
    EXPECT_EQ(r.exit_code == 0, failed.empty()) << r.err;

    // The outputs written, all on one palette, as one of the runs without a
    // fault writes them: with the failed picture, or without it.
    std::map<std::string, Bytes> written;
    std::optional<std::vector<base::Rgb>> palette;
    for (const std::string& name : names) {
        const Bytes now = read_bytes(dir.file(name + ".kpal"));
        if (failed.contains(name)) {
            EXPECT_EQ(now, k_earlier) << name << " failed, yet its earlier output is gone";
            continue;
        }
        const auto own = palette_of(now);
        if (!own) {
            ADD_FAILURE() << name << " was written, but is no KPAL file";
            continue;
        }
        if (!palette) palette = own;
        EXPECT_EQ(*own, *palette) << name << " has a palette of its own";
        written[name] = now;
    }
    std::vector<const Written*> candidates = {&reference(c, "")};
    for (const std::string& name : failed)
        if (name != saved) candidates.push_back(&reference(c, name));
    const Written* like = nullptr;
    for (const Written* w : candidates) {
        bool same = true;
        for (const auto& [name, bytes] : written) same = same && w->outputs.at(name) == bytes;
        if (same) like = w;
    }
    EXPECT_NE(like, nullptr) << "the outputs are none that a run without the fault writes";

    if (saved) {
        const Bytes now = read_bytes(dir.file(*saved));
        if (failed.contains(*saved)) {
            EXPECT_EQ(now, k_earlier) << "the palette file failed, yet its earlier bytes are gone";
            EXPECT_EQ(failed.size(), 1u) << "the pictures are not all written: " << r.err;
        } else if (written.empty()) {
            EXPECT_EQ(now, k_earlier) << "a palette file was written for no picture";
        } else if (like) {
            EXPECT_EQ(now, like->palette) << "the palette file differs from the outputs' palette";
        }
    }

    // Nothing but the pictures, their outputs and the palette file.
    EXPECT_EQ(fault_sweep::entries_in(dir.path()), 2 * names.size() + (saved ? 1 : 0))
        << "a temporary was left behind";
    return hit;
}

void PrintTo(const SharedCase& c, std::ostream* os) { *os << c.name; }

class SharedFaults : public ::testing::TestWithParam<SharedCase> {};

TEST_P(SharedFaults, KeepThePromise) {
    const SharedCase& c = GetParam();
    fault_sweep::sweep(c.every, [&](const std::string& nth) { return run_and_check(c, nth); });
}

using Options = std::vector<std::string>;
const Options k_few = {"--shared"};
const Options k_few_saved = {"--shared", "--save-palette", "@set.gpl"};
const Options k_many = {"--colours", "16", "--shared"};
// A name that would break the line were it not escaped.
const Options k_many_saved = {"--colours", "16", "--shared", "--save-palette", "@set\n.kpal"};

// Each kind of call with an error a real machine gives it, over the palette
// of the pictures as they are or a reduced one (both for the calls whose
// failures the two readings meet differently), with and without a palette
// file to write.
INSTANTIATE_TEST_SUITE_P(
    SharedCalls, SharedFaults,
    ::testing::Values(
        SharedCase{"open_eacces", "open", "EACCES", EACCES, Pictures::few, k_few_saved},
        SharedCase{"read_eio", "read", "EIO", EIO, Pictures::few, k_few},
        SharedCase{"read_eio_reduced", "read", "EIO", EIO, Pictures::many, k_many_saved},
        SharedCase{"fstat_eio", "fstat", "EIO", EIO, Pictures::few, k_few_saved},
        SharedCase{"lseek_eio_reduced", "lseek", "EIO", EIO, Pictures::many, k_many_saved},
        SharedCase{"write_enospc", "write", "ENOSPC", ENOSPC, Pictures::few, k_few_saved},
        SharedCase{"write_eio_reduced_named", "write", "EIO", EIO, Pictures::many, k_many_saved,
                   true},
        SharedCase{"fsync_eio", "fsync", "EIO", EIO, Pictures::few, k_few_saved},
        SharedCase{"fsync_edquot_reduced_named", "fsync", "EDQUOT", EDQUOT, Pictures::many,
                   k_many_saved, true},
        SharedCase{"close_eio_reduced", "close", "EIO", EIO, Pictures::many, k_many_saved},
        SharedCase{"linkat_enospc", "linkat", "ENOSPC", ENOSPC, Pictures::few, k_few_saved},
        SharedCase{"linkat_enospc_reduced", "linkat", "ENOSPC", ENOSPC, Pictures::many,
                   k_many_saved},
        SharedCase{"rename_eacces", "rename", "EACCES", EACCES, Pictures::few, k_few_saved},
        SharedCase{"rename_erofs_reduced_named", "rename", "EROFS", EROFS, Pictures::many,
                   k_many_saved, true},
        SharedCase{"alloc_enomem", "alloc", "ENOMEM", ENOMEM, Pictures::few, k_few_saved},
        SharedCase{"alloc_enomem_reduced", "alloc", "ENOMEM", ENOMEM, Pictures::many, k_many_saved},
        SharedCase{"thread_eagain", "thread", "EAGAIN", EAGAIN, Pictures::few, k_few_saved},
        SharedCase{"thread_eagain_reduced", "thread", "EAGAIN", EAGAIN, Pictures::many,
                   k_many_saved},
        SharedCase{"every_read_short", "read", "short", 0, Pictures::many, k_many_saved, false,
                   true},
        SharedCase{"every_read_eintr", "read", "EINTR", EINTR, Pictures::many, k_many_saved, false,
                   true},
        SharedCase{"every_write_short", "write", "short", 0, Pictures::many, k_many_saved, false,
                   true}),
    testing_support::CaseName{});

}  // namespace
