// SPDX-License-Identifier: GPL-3.0-or-later
// The names of a picture's outputs: beside it, in the folder of --out-dir, or
// -o's name.
#pragma once

#include <string>
#include <vector>

#include "converter/options.hpp"

namespace converter {

// Where the outputs of one picture go.
struct OutputNames {
    // The one output: "<input>.kpal", "DIR/<name>.kpal" (--out-dir DIR, <name>
    // the input's last component), or -o's FILE. "-" is standard output: -o -,
    // or standard input converted without -o.
    std::string single;
    // What the frames' names (--frames) start with: the one output's name
    // without its ".kpal" and with a "." ("<input>.", "DIR/<name>.", or FILE
    // without a ".kpal" it ends in, and "."); each goes on with its number
    // and ".kpal".
    std::string frames_head;
};

inline constexpr const char* k_frames_tail = ".kpal";

OutputNames output_names(const std::string& input, const Options& options);

// frames_head + N + ".kpal" for frames 0 to count - 1, N zero-padded to the
// digits of the last frame's number.
std::vector<std::string> frame_names(const std::string& frames_head, int count);

// The files of the frames' family (frames_head, a number of any digits,
// ".kpal") that exist beside those of `count` frames just written: left from
// an earlier run of more frames, or of other padding. Sorted by number.
std::vector<std::string> frames_left_over(const std::string& frames_head, int count);

}  // namespace converter
