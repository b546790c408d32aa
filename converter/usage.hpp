// SPDX-License-Identifier: GPL-3.0-or-later
// The converter's usage text.
#pragma once

#include <string>

namespace converter {

// What --help shows: the command line, the formats read, every option.
std::string usage();

}  // namespace converter
