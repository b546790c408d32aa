// SPDX-License-Identifier: GPL-3.0-or-later
// The converter's files compared by what they are, not by how they are
// spelt: no output of a run may be one of its inputs, nor another output.
#pragma once

#include <optional>

#include "converter/options.hpp"

namespace converter {

// Checks the names of the command line, before any file is read or written:
// the pictures and the --palette file it reads; the output of each picture
// (PICTURE.kpal), with --frames also its frame files (PICTURE.N.kpal for any
// N), and the --save-palette file it writes. Two of these that are one file
// (the same device and inode, or for a name that does not exist yet the same
// folder and last component), unless both are read or both are outputs of
// one picture (a picture named twice, under any spelling, is one picture: it
// writes the same bytes twice), are the usage error returned. A name that
// cannot be looked up is one file only with its own spelling.
std::optional<UsageError> same_file_problem(const Options& options);

}  // namespace converter
