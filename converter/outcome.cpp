// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/outcome.hpp"

#include <cerrno>
#include <system_error>

#include "base/escape.hpp"

namespace converter {
namespace {

// Whether an error says that the process or the system has no file
// descriptor left, in the words the platform's messages end in.
bool no_descriptor_left(const base::Error& error) {
    // Both texts are looked up once and kept, as they are the same for every error.
    static const std::string process = std::generic_category().message(EMFILE);
    static const std::string system = std::generic_category().message(ENFILE);
    const auto ends_in = [&](const std::string& text) {
        // The length is compared first; without that, the subtraction would wrap round for a
        // message shorter than the text.
        return error.message.size() >= text.size() &&
               error.message.compare(error.message.size() - text.size(), text.size(), text) == 0;
    };
    // The text counts only for io errors, so another kind of error that happens to end in the same
    // words is not tried again.
    return error.kind == base::ErrorKind::io && (ends_in(process) || ends_in(system));
}

}  // namespace

std::string line_for(const std::string& path, const std::string& text) {
    return "converter: " + base::escape_name(path) + ": " + text + "\n";
}

FileResult failure(const std::string& path, const std::string& reason) {
    // A new result already counts as failed and not as short of room, so only its line is added.
    FileResult result;
    result.lines.push_back(line_for(path, reason));
    return result;
}

bool for_want_of_room(const base::Error& error) {
    return error.kind == base::ErrorKind::out_of_memory || no_descriptor_left(error);
}

// Lines and warnings gathered earlier stay in the result; the outcome and the want of room are
// overwritten. Returning the same result lets callers end with "return fail(...)".
FileResult& fail(FileResult& result, const std::string& path, const JobError& why) {
    result.outcome = why.outcome;
    result.for_want_of_room = for_want_of_room(why.error);
    result.lines.push_back(line_for(path, why.error.message));
    return result;
}

void warn(FileResult& result, const std::string& path, const std::string& text) {
    result.warnings.push_back(line_for(path, "warning: " + text));
}

void add_warnings(FileResult& result, const std::string& path, const base::Warnings& warnings) {
    for (const std::string& w : warnings.lines()) warn(result, path, w);
}

std::string too_many_colours_line(std::uint64_t colours) {
    // A count of 256 or less cannot be the true one here, so it stands for "not known": 300 is
    // printed as it is, 0 as "more than 256".
    const std::string count =
        colours > 256 ? std::to_string(colours) : std::string("more than 256");
    return count + " colours; at most 256 fit (--colours 256 reduces them)";
}

JobError too_many_colours(const std::string& text) {
    return {base::make_error(base::ErrorKind::too_large, text), Outcome::too_many_colours};
}

}  // namespace converter
