// SPDX-License-Identifier: GPL-3.0-or-later
// The batch runner: every picture of the run converted side by side on the
// machine's cores, within the memory budget.
#pragma once

#include <string>
#include <vector>

#include "converter/outcome.hpp"
#include "converter/plan.hpp"

namespace converter {

// Converts every file; the results in the order of the files. Each file's
// lines go out as soon as it is done.
std::vector<FileResult> convert_all(const std::vector<std::string>& files, const Plan& plan);

}  // namespace converter
