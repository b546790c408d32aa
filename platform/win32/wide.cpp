// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/win32/wide.hpp"

#include <windows.h>

#include <climits>

namespace platform::win32 {

// Converts text between UTF-8 and UTF-16, and builds paths and error messages on that pair:
// file_path widens a path before extending it, error_text narrows the message Windows supplies.
// Both converters ask Windows twice, first without a buffer for the length, then to fill a string
// of that length. No state is kept between calls.
std::wstring widen(std::string_view text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view text) {
    // The Windows call takes an int length and fails on 0, so empty and oversized text both end
    // here with an empty result.
    if (text.empty() || text.size() > INT_MAX) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
    // The length was passed explicitly, so n counts no terminator: the single unit U+00E9 gives n
    // = 2.
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

std::wstring file_path(const std::string& path) {
    std::wstring wide = widen(path);
    // Short paths keep the form the user gave; Windows resolves them itself.
    // Leave room for the ".kpal" and temporary suffixes added to outputs.
    constexpr std::size_t k_classic_limit = MAX_PATH - 20;
    // With MAX_PATH at 260 the limit is 240: 239 units pass unchanged, 240 go on. A path already
    // prefixed must not get a second prefix.
    if (wide.size() < k_classic_limit || wide.starts_with(L"\\\\?\\") ||
        wide.starts_with(L"\\\\.\\"))
        return wide;
    // The extended form takes no relative parts, no "." or ".." and no
    // forward slashes: the full path says what the short form meant.
    const DWORD need = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (need == 0) return wide;
    std::wstring full(need, L'\0');
    const DWORD got = ::GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
    // On success got leaves out the terminator that need includes, so it is smaller; a larger
    // result means the full path grew between the calls.
    if (got == 0 || got >= need) return wide;
    full.resize(got);
    // A share drops its two leading backslashes: \\server\share\a becomes \\?\UNC\server\share\a.
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::string error_text(unsigned long code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            return "No such file or directory";
        case ERROR_ACCESS_DENIED:
            return "Permission denied";
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE:
            return "the file is in use by another program";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "No space left on device";
        case ERROR_WRITE_PROTECT:
            return "Read-only file system";
        case ERROR_FILENAME_EXCED_RANGE:
            return "File name too long";
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_DIRECTORY:
            return "invalid file name";
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return "Cannot allocate memory";
        default:
            break;
    }
    wchar_t* buffer = nullptr;
    // Windows allocates the buffer and stores its address through the cast pointer, so it must go
    // back through LocalFree, after narrow has copied the text.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n > 0 && buffer) text = narrow(std::wstring_view(buffer, n));
    if (buffer) ::LocalFree(buffer);
    // System messages usually end in a full stop and line break, which would split the text from
    // the code added below.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
        text.pop_back();
    }
    if (text.empty()) return "Windows error " + std::to_string(code);
    return text + " (Windows error " + std::to_string(code) + ")";
}

}  // namespace platform::win32
