// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/output_names.hpp"

#include <algorithm>

#include "platform/file_identity.hpp"

namespace converter {
namespace {

constexpr std::string_view k_extension = ".kpal";

std::string without_extension(const std::string& name) {
    if (name.size() > k_extension.size() && name.ends_with(k_extension))
        return name.substr(0, name.size() - k_extension.size());
    return name;
}

}  // namespace

OutputNames output_names(const std::string& input, const Options& options) {
    if (options.output) return {*options.output, without_extension(*options.output) + "."};
    if (input == k_standard_stream) return {k_standard_stream, {}};
    if (options.out_dir) {
        const std::string name = platform::split_name(input).last;
        return {platform::join_name(*options.out_dir, name + ".kpal"),
                platform::join_name(*options.out_dir, name + ".")};
    }
    return {input + ".kpal", input + "."};
}

std::vector<std::string> frame_names(const std::string& frames_head, int count) {
    const std::size_t digits = std::to_string(count - 1).size();
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int n = 0; n < count; ++n) {
        const std::string number = std::to_string(n);
        names.push_back(frames_head + std::string(digits - std::min(digits, number.size()), '0') +
                        number + k_frames_tail);
    }
    return names;
}

}  // namespace converter
