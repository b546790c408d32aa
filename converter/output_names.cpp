// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/output_names.hpp"

#include <algorithm>
#include <set>

#include "platform/file_identity.hpp"

namespace converter {
namespace {

constexpr std::string_view k_extension = ".kpal";

std::string without_extension(const std::string& name) {
    // The name must be longer than the extension, so a file called just ".kpal" keeps its name
    // instead of becoming empty.
    if (name.size() > k_extension.size() && name.ends_with(k_extension))
        return name.substr(0, name.size() - k_extension.size());
    return name;
}

}  // namespace

OutputNames output_names(const std::string& input, const Options& options) {
    // -o comes before everything else, even for standard input. "out.kpal" gives the frames "out."
    // to start with, and so does plain "out".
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
    // Twelve frames end at number 11, so they run from "00" to "11"; ten end at 9 and need one
    // digit.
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

std::vector<std::string> frames_left_over(const std::string& frames_head, int count) {
    const platform::NameParts parts = platform::split_name(frames_head);
    const auto entries = platform::folder_entries(parts.folder);
    // A folder that cannot be listed counts as one with nothing left over.
    if (!entries) return {};
    std::set<std::string> written;
    for (const std::string& name : frame_names(parts.last, count))
        written.insert(platform::folded_name(name));
    // The head is folded with a digit behind it, which is then cut off, so that the dot it ends in
    // is not the end of a name while it is folded.
    const std::string head = platform::folded_name(parts.last + "0");
    const std::string folded_head = head.substr(0, head.size() - 1);
    const std::string tail = k_frames_tail;
    std::vector<std::string> left;
    for (const std::string& entry : entries.value()) {
        const std::string folded = platform::folded_name(entry);
        // At least one character must lie between head and tail. Otherwise they could overlap: for
        // "a." the single output "a.kpal" starts and ends as required, yet is no frame, and the
        // subtraction below would wrap round.
        if (folded.size() <= folded_head.size() + tail.size() || !folded.starts_with(folded_head) ||
            !folded.ends_with(tail) || written.count(folded))
            continue;
        const std::string number =
            folded.substr(folded_head.size(), folded.size() - folded_head.size() - tail.size());
        if (std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            left.push_back(frames_head + number + tail);
    }
    std::sort(left.begin(), left.end(), [](const std::string& a, const std::string& b) {
        // Head and tail are the same in all of them, so a shorter name has fewer digits: "9" comes
        // before "10", which plain text order would turn round.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return left;
}

}  // namespace converter
