// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/output_names.hpp"

#include <algorithm>

namespace converter {

std::string output_name(const std::string& input) { return input + ".kpal"; }

std::vector<std::string> frame_names(const std::string& input, int count) {
    const std::size_t digits = std::to_string(count - 1).size();
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int n = 0; n < count; ++n) {
        const std::string number = std::to_string(n);
        names.push_back(input + "." + std::string(digits - std::min(digits, number.size()), '0') +
                        number + ".kpal");
    }
    return names;
}

}  // namespace converter
