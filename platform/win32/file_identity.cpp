// SPDX-License-Identifier: GPL-3.0-or-later
// Names on Windows: a file is its volume's serial number and its file ID;
// names are compared with the letters of either case alike, as NTFS does.
#include "platform/file_identity.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/win32/names.hpp"
#include "platform/win32/wide.hpp"

namespace platform {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The file the path leads to, through every link, opened for its attributes
// only; nothing when it cannot be opened so (it does not exist, a folder on
// the way is missing or closed to the user) or is a device.
std::optional<FileKey> key_of(const std::string& path) {
    if (path.empty() || win32::is_device_name(path) || win32::is_pipe_path(path)) {
        return std::nullopt;
    }
    const std::wstring wide = win32::file_path(path);
    // Backup semantics open folders too.
    HANDLE h = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool disk = ::GetFileType(h) == FILE_TYPE_DISK;
    const bool known = disk && ::GetFileInformationByHandle(h, &info);
    ::CloseHandle(h);
    if (!known) return std::nullopt;
    return FileKey{info.dwVolumeSerialNumber,
                   (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// The name without what changes nothing: repeated separators and "."
// components, with either separator written as a backslash (C:\x\.\a.png
// and C:/x//a.png are one). ".." is kept, and names that begin with two
// separators (shares, \\?\ names) are left as they are, since their first
// components are no folders.
std::string plain_spelling(const std::string& path) {
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return path;
    std::string plain;
    std::size_t at = 0;
    if (path.size() >= 2 && path[1] == ':') {
        plain = path.substr(0, 2);
        at = 2;
    }
    if (at < path.size() && is_separator(path[at])) plain += '\\';
    const std::size_t start = plain.size();
    while (at < path.size()) {
        std::size_t end = at;
        while (end < path.size() && !is_separator(path[end])) ++end;
        const std::string_view part(path.data() + at, end - at);
        if (!part.empty() && part != ".") {
            if (plain.size() > start) plain += '\\';
            plain += part;
        }
        at = end + 1;
    }
    return plain.empty() ? "." : plain;
}

}  // namespace

NameParts split_name(const std::string& path) {
    std::size_t cut = path.find_last_of("\\/");
    if (cut == std::string::npos) {
        // "C:name": in the current folder of drive C.
        if (path.size() >= 2 && path[1] == ':') return {path.substr(0, 2) + ".", path.substr(2)};
        return {".", path};
    }
    // "\name" and "C:\name" are in a root, whose name keeps its separator.
    const bool root = cut == 0 || (cut == 2 && path[1] == ':');
    return {path.substr(0, root ? cut + 1 : cut), path.substr(cut + 1)};
}

std::string join_name(const std::string& folder, const std::string& last) {
    if (!folder.empty() && is_separator(folder.back())) return folder + last;
    return folder + "\\" + last;
}

std::string folded_name(std::string_view last) {
    // Windows drops the dots and spaces a name ends in ("a.kpal. " is
    // "a.kpal"), but for the names "." and "..".
    const std::size_t kept = last.find_last_not_of(". ");
    if (kept != std::string_view::npos) last = last.substr(0, kept + 1);
    std::wstring wide = win32::widen(last);
    if (!wide.empty()) ::CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return win32::narrow(wide);
}

NameIdentity identify_name(const std::string& path) {
    NameIdentity id;
    id.text = path;
    if (path.empty() || win32::is_device_name(path) || win32::is_pipe_path(path)) return id;
    id.text = plain_spelling(path);
    id.file = key_of(path);
    const NameParts parts = split_name(id.text);
    id.folder = key_of(parts.folder);
    if (id.folder) id.last = folded_name(parts.last);
    return id;
}

base::Result<std::vector<std::string>> folder_entries(const std::string& folder) {
    const std::wstring pattern = win32::file_path(join_name(folder, "*"));
    WIN32_FIND_DATAW found{};
    HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                  nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
        return base::make_error(base::ErrorKind::io, win32::error_text(::GetLastError()));
    }
    std::vector<std::string> names;
    DWORD error = 0;
    while (error == 0) {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(win32::narrow(name));
        if (!::FindNextFileW(h, &found)) error = std::max<DWORD>(::GetLastError(), 1);
    }
    ::FindClose(h);
    if (error != ERROR_NO_MORE_FILES) {
        return base::make_error(base::ErrorKind::io, win32::error_text(error));
    }
    return names;
}

}  // namespace platform
