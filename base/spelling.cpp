// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/spelling.hpp"

#include <algorithm>
#include <vector>

namespace base {

std::size_t edit_distance(std::string_view a, std::string_view b) {
    // One row of the table at a time: row[j] is the distance between the
    // first i characters of a and the first j of b.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::optional<std::string> nearest_spelling(std::string_view given,
                                            std::span<const std::string_view> candidates) {
    std::optional<std::string> best;
    std::size_t best_distance = 3;  // more is not close
    for (const std::string_view c : candidates) {
        const std::size_t d = edit_distance(given, c);
        if (d < best_distance && d * 2 < c.size()) {
            best = std::string(c);
            best_distance = d;
        }
    }
    return best;
}

std::string unknown_option_text(std::string_view arg,
                                std::span<const std::string_view> candidates) {
    std::string text = "unknown option " + std::string(arg);
    const std::string_view name = arg.substr(0, arg.find('='));
    if (const auto near = nearest_spelling(name, candidates))
        text += " (did you mean " + *near + "?)";
    return text;
}

}  // namespace base
