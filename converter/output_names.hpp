// SPDX-License-Identifier: GPL-3.0-or-later
// The names of a picture's outputs, beside it.
#pragma once

#include <string>
#include <vector>

namespace converter {

// "<input>.kpal".
std::string output_name(const std::string& input);

// "<input>.N.kpal" for frames 0 to count - 1, N zero-padded to the digits of
// the last frame's number.
std::vector<std::string> frame_names(const std::string& input, int count);

}  // namespace converter
