// SPDX-License-Identifier: GPL-3.0-or-later
// One job of a run: one picture file to its outputs beside it.
#pragma once

#include <string>

#include "converter/memory_budget.hpp"
#include "converter/outcome.hpp"
#include "converter/plan.hpp"

namespace converter {

// The file is opened once and its decoder says how many frames it hands out:
// a still picture (or an animation without --frames) to "<input>.kpal", an
// animation with --frames to one file a frame (frames.hpp). Each goes the same
// way: decode, count or keep the colours, choose or map the palette, write.
// A picture of more colours than --colours allows is reduced; with --palette
// every picture is mapped onto that palette, which the output keeps as it is.
FileResult convert_file(const std::string& input, Charge& charge, const Plan& plan);

}  // namespace converter
