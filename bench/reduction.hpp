// SPDX-License-Identifier: GPL-3.0-or-later
// The colour-reduction table: a photo-like picture brought down to 256
// colours by the converter, pngquant, ImageMagick (writing BMP3 and PNG8) and
// Pillow's quantizers, dithered and not, each on 1, 4 and all cores, timed,
// and its error against the original measured.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct ReductionSetup {
    std::string input;      // the photo as a PNG file
    int size = 0;           // its width and height
    std::string out_dir;    // where the outputs go
    int runs = 3;           // timed runs a program at each core count, after one warm-up
    std::string converter;  // paths of the programs
    std::string pngquant;
    std::string magick;
    std::string python;
    std::vector<int> cpus;         // the processors the bench may use, ascending
    std::vector<int> core_counts;  // ascending, each at most cpus.size()
};

// Prints the tables and one line for each goal missed; returns how many were.
int reduction_table(const ReductionSetup& setup);

}  // namespace bench
