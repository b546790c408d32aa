// SPDX-License-Identifier: GPL-3.0-or-later
// The sprite-set table: twenty sprites of 64² to 512², about 1,800 colours
// together, brought to 64 colours by the converter's one shared palette
// (--colours 64 --shared), by pngquant's palette per picture, and by
// ImageMagick's shared palette (+append, -colors, -unique-colors, then
// -remap per picture); each timed over the whole set, its error measured.
#pragma once

#include <string>

namespace bench {

struct SpriteSetup {
    std::string dir;  // where the sprites and the outputs go
    int runs = 3;     // timed runs a program after the first
    std::string converter;
    std::string pngquant;
    std::string magick;
};

// Prints the table and one line for each goal missed; returns how many were.
int sprite_table(const SpriteSetup& setup);

}  // namespace bench
