// SPDX-License-Identifier: GPL-3.0-or-later
// --frames: an animation to one file a frame, "<input>.N.kpal", all on one
// palette, written all of them or none.
#pragma once

#include <string>

#include "converter/memory_budget.hpp"
#include "converter/outcome.hpp"
#include "converter/plan.hpp"
#include "decoders/load.hpp"

namespace converter {

// The frames of `file` (more than one), decoded once for their number and
// their palette and once more to be written. The palette is --palette's, the
// frames' own colours in order of first occurrence when they fit (the key
// colour first), else one chosen from all frames with --colours N.
// Frame N goes to frames_head + N + ".kpal" (output_names.hpp).
FileResult convert_frames(const std::string& input, const std::string& frames_head,
                          decoders::PictureFile& file, Charge& charge, const Plan& plan);

}  // namespace converter
