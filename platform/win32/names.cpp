// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/win32/names.hpp"

#include <algorithm>
#include <array>

namespace platform::win32 {

// These checks work on the path's text alone, without asking the system. The device test reduces a
// path to its bare last name and compares that ignoring ASCII case, while the pipe test looks only
// at the path's start. With no separator, a colon at index 1 is the cut, so "C:aux" gives "aux"; a
// path ending in a separator gives an empty name.
std::string_view last_component(std::string_view path) {
    std::size_t cut = path.find_last_of("\\/");
    if (cut == std::string_view::npos && path.size() >= 2 && path[1] == ':') cut = 1;
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

namespace {

// The sizes are compared first because std::equal reads as many characters from b as a has.
bool equal_ascii_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

}  // namespace

bool is_device_name(std::string_view path) {
    // "LPT1:" and "nul " name devices too.
    while (!path.empty() && (path.back() == ' ' || path.back() == ':')) path.remove_suffix(1);
    std::string_view name = last_component(path);
    // Cutting at the first dot turns "nul .tar.gz" into "nul ", hence the second trim.
    name = name.substr(0, name.find('.'));
    while (!name.empty() && (name.back() == ' ' || name.back() == ':')) name.remove_suffix(1);
    static constexpr std::array<std::string_view, 6> k_plain = {"con", "prn",    "aux",
                                                                "nul", "conin$", "conout$"};
    for (std::string_view d : k_plain) {
        if (equal_ascii_nocase(name, d)) return true;
    }
    // COM0..COM9 and LPT0..LPT9, also with a superscript 1, 2 or 3 (UTF-8).
    if (name.size() < 4) return false;
    const std::string_view stem = name.substr(0, 3);
    if (!equal_ascii_nocase(stem, "com") && !equal_ascii_nocase(stem, "lpt")) return false;
    const std::string_view digit = name.substr(3);
    // A superscript takes two bytes, so "com10" also gets past this line but matches none below.
    if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

bool is_pipe_path(std::string_view path) {
    // Four characters of prefix plus the five of "pipe\".
    if (path.size() < 9) return false;
    const std::string_view head = path.substr(0, 4);
    const bool device_space = head == "\\\\.\\" || head == "//./" || head == "\\\\?\\";
    return device_space && equal_ascii_nocase(path.substr(4, 5), "pipe\\");
}

}  // namespace platform::win32
