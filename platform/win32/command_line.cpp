// SPDX-License-Identifier: GPL-3.0-or-later
// The command line as Windows gives it: UTF-16, split the way the C runtime
// splits it (CommandLineToArgvW), its wildcards expanded, held as UTF-8. The
// argv the C runtime made from it in the ANSI code page is not used: it would
// lose every character outside that code page.
#include "platform/win32/command_line.hpp"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <algorithm>
#include <memory>

#include "platform/command_line.hpp"
#include "platform/win32/console.hpp"
#include "platform/win32/wide.hpp"

namespace platform {
namespace win32 {
namespace {

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Where the first argument starts: the program's name ends at the next quote
// when it starts with one, else at the first blank; no escapes in it.
std::size_t after_program_name(std::wstring_view line) {
    std::size_t i = 0;
    if (!line.empty() && line[0] == L'"') {
        const std::size_t end = line.find(L'"', 1);
        i = end == std::wstring_view::npos ? line.size() : end + 1;
    } else {
        while (i < line.size() && !is_blank(line[i])) ++i;
    }
    while (i < line.size() && is_blank(line[i])) ++i;
    return i;
}

// One quote at line[i], after `backslashes` backslashes already in the text:
// half of them stay; after an even number the quote opens or closes a quoted
// part, after an odd number it is a quote character. Quotes that follow it
// count on: every third one of a run is a quote character. Returns the index
// after the run.
std::size_t take_quotes(std::wstring_view line, std::size_t i, std::size_t backslashes,
                        Argument& arg, int& quotes) {
    arg.text.resize(arg.text.size() - backslashes / 2);
    if (backslashes % 2 == 0) {
        ++quotes;
        arg.quoted = true;
    } else {
        arg.text.back() = L'"';
    }
    for (++i; i < line.size() && line[i] == L'"'; ++i) {
        if (++quotes == 3) {
            arg.text += L'"';
            quotes = 0;
        }
    }
    if (quotes == 2) quotes = 0;
    return i;
}

bool same_char(wchar_t a, wchar_t b) {
    return a == b || ::CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL;
}

bool glob(std::wstring_view name, std::wstring_view pattern) {
    // The classic two-pointer match: on a mismatch go back to the last `*`
    // and let it take one character more.
    std::size_t n = 0, p = 0, star = std::wstring_view::npos, star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            star_n = n;
        } else if (p < pattern.size() && (pattern[p] == L'?' || same_char(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (star != std::wstring_view::npos) {
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    return p == pattern.size();
}

bool has_wildcard(std::wstring_view text) {
    return text.find_first_of(L"*?") != std::wstring_view::npos;
}

bool before_ignoring_case(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
}

// The names that match `pattern`, each with the pattern's folder part,
// sorted; none when nothing matches or the folder part has wildcards.
// FindFirstFileW also matches the short 8.3 names ("*.jpg" finds
// "x.jpeg" by "X~1.JPG"): only long names that match are taken.
std::vector<std::wstring> matching_names(const std::wstring& pattern) {
    const std::size_t cut = pattern.find_last_of(L"\\/:");
    const std::wstring folder = cut == std::wstring::npos ? L"" : pattern.substr(0, cut + 1);
    const std::wstring last = pattern.substr(folder.size());
    std::vector<std::wstring> out;
    if (has_wildcard(folder) || !has_wildcard(last)) return out;
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return out;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L".." && name_matches(name, last)) out.push_back(folder + name);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    std::sort(out.begin(), out.end(), before_ignoring_case);
    return out;
}

struct LocalDeleter {
    void operator()(wchar_t** p) const noexcept { ::LocalFree(p); }
};

// The system's own split of the line, after the program's name.
std::vector<std::wstring> system_split(const wchar_t* line) {
    std::vector<std::wstring> out;
    int count = 0;
    std::unique_ptr<wchar_t*, LocalDeleter> argv(::CommandLineToArgvW(line, &count));
    for (int i = 1; argv && i < count; ++i) out.emplace_back(argv.get()[i]);
    return out;
}

}  // namespace

std::vector<Argument> split_command_line(std::wstring_view line) {
    std::vector<Argument> out;
    bool in_argument = false;
    int quotes = 0;  // 1 inside a quoted part
    std::size_t backslashes = 0;
    std::size_t i = after_program_name(line);
    while (i < line.size()) {
        const wchar_t c = line[i];
        if (is_blank(c) && quotes == 0) {
            in_argument = false;
            backslashes = 0;
            ++i;
            continue;
        }
        if (!in_argument) out.emplace_back();
        in_argument = true;
        if (c == L'"') {
            i = take_quotes(line, i, backslashes, out.back(), quotes);
            backslashes = 0;
            continue;
        }
        backslashes = c == L'\\' ? backslashes + 1 : 0;
        out.back().text += c;
        ++i;
    }
    return out;
}

bool name_matches(std::wstring_view name, std::wstring_view pattern) {
    if (glob(name, pattern)) return true;
    const bool any_extension = pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == L".*";
    return any_extension && glob(name, pattern.substr(0, pattern.size() - 2));
}

std::vector<std::wstring> expand_wildcards(const std::vector<Argument>& args) {
    std::vector<std::wstring> out;
    for (const Argument& arg : args) {
        const bool literal = arg.quoted || arg.text.empty() || arg.text[0] == L'-' ||
                             arg.text == L"/?" || !has_wildcard(arg.text);
        std::vector<std::wstring> names;
        if (!literal) names = matching_names(arg.text);
        if (names.empty()) {
            out.push_back(arg.text);
        } else {
            out.insert(out.end(), names.begin(), names.end());
        }
    }
    return out;
}

}  // namespace win32

std::vector<std::string> arguments(int, char**) {
    // Every program reads its arguments first: the console is made ready
    // before it writes a line.
    win32::prepare_console();
    const wchar_t* line = ::GetCommandLineW();
    const std::vector<win32::Argument> split = win32::split_command_line(line);
    std::vector<std::wstring> words = win32::system_split(line);
    // The wildcards only where this split is the system's own, which it is
    // made to be; else the system's split as it stands.
    const bool same =
        std::equal(split.begin(), split.end(), words.begin(), words.end(),
                   [](const win32::Argument& a, const std::wstring& b) { return a.text == b; });
    if (same) words = win32::expand_wildcards(split);
    std::vector<std::string> out;
    out.reserve(words.size());
    for (const std::wstring& w : words) out.push_back(win32::narrow(w));
    return out;
}

}  // namespace platform
