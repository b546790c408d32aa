// SPDX-License-Identifier: GPL-3.0-or-later
// The colour-reduction table: a photo-like picture brought down to 256
// colours by the converter, pngquant and ImageMagick, dithered and not, each
// timed and its error against the original measured.
#pragma once

#include <string>

namespace bench {

struct ReductionSetup {
    std::string input;      // the photo as a PNG file (PhotoPicture of the given size)
    int size = 0;           // its width and height
    std::string out_dir;    // where the outputs go
    int runs = 3;           // timed runs a program after a warm-up
    std::string converter;  // paths of the programs
    std::string pngquant;
    std::string magick;
};

// Prints the table and one line for each goal missed; returns how many were.
int reduction_table(const ReductionSetup& setup);

}  // namespace bench
