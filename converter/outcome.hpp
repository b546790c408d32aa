// SPDX-License-Identifier: GPL-3.0-or-later
// What became of one picture of a run, and the lines that say so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bitmap.hpp"
#include "base/result.hpp"

namespace converter {

// A picture's outputs left as they were (--skip-existing) count as written.
enum class Outcome { written, failed, too_many_colours, skipped };

// One file written, for --verbose.
struct Written {
    std::string name;
    int width = 0;
    int height = 0;
    std::size_t colours = 0;
    std::uint64_t bytes = 0;
};

struct FileResult {
    Outcome outcome = Outcome::failed;
    std::vector<std::string> warnings;  // said before the lines, each ends in "\n"
    std::vector<std::string> lines;     // each ends in "\n"
    // The failure was for want of memory or of file descriptors, which other
    // conversions held: the file is converted once more, alone, at the end.
    bool for_want_of_room = false;
    std::vector<base::Rgb> palette;  // the palette written
    std::vector<Written> written;    // the files written, in order
};

// Why a step of a conversion failed, and what the failure counts as.
struct JobError {
    base::Error error;
    Outcome outcome = Outcome::failed;
};

// "converter: PATH: TEXT\n", the name escaped.
std::string line_for(const std::string& path, const std::string& text);

// A picture that fails for `reason` before anything is read.
FileResult failure(const std::string& path, const std::string& reason);

// Whether the error is for want of memory or of file descriptors.
bool for_want_of_room(const base::Error& error);

// The line of a failure about `path` ends the result's lines.
FileResult& fail(FileResult& result, const std::string& path, const JobError& why);

// "converter: PATH: warning: TEXT\n" among the result's warnings.
void warn(FileResult& result, const std::string& path, const std::string& text);

// Each warning as a line about `path`.
void add_warnings(FileResult& result, const std::string& path, const base::Warnings& warnings);

// "N colours; at most 256 fit (--colours 256 reduces them)" ("more than 256"
// where N is not known).
std::string too_many_colours_line(std::uint64_t colours);

// The failure of a picture of more colours than fit.
JobError too_many_colours(const std::string& text);

}  // namespace converter
