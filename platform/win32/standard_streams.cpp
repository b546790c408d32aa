// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/standard_streams.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/win32/wide.hpp"

namespace platform {
namespace {

// One folder; one that is there already (as a folder) is fine.
base::Status make_folder(const std::string& path) {
    const std::wstring wide = win32::file_path(path);
    if (::CreateDirectoryW(wide.c_str(), nullptr)) return {};
    const DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {};
    }
    return base::make_error(base::ErrorKind::io,
                            (error == ERROR_ALREADY_EXISTS ? std::string("is not a folder")
                                                           : win32::error_text(error)));
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

long read_standard_input_some(void* dst, std::size_t n, std::string& reason) {
    // Bytes as they are: no "\r\n" turned into "\n", no end at a Ctrl-Z.
    ::_setmode(0, _O_BINARY);
    const unsigned chunk = n > INT_MAX ? INT_MAX : static_cast<unsigned>(n);
    const int got = ::_read(0, dst, chunk);
    if (got >= 0) return got;
    reason = std::strerror(errno);
    return -1;
}

base::Status write_standard_output(const void* data, std::size_t n) {
    std::fflush(stdout);  // whatever the C library holds goes first
    ::_setmode(1, _O_BINARY);
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        const unsigned chunk = n > INT_MAX ? INT_MAX : static_cast<unsigned>(n);
        const int put = ::_write(1, p, chunk);
        if (put < 0) {
            return base::make_error(base::ErrorKind::io,
                                    std::string("cannot write output: ") + std::strerror(errno));
        }
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return {};
}

base::Status make_folders(const std::string& path) {
    // Each folder on the way, from the top; a drive ("C:") or the root of a
    // share is not made.
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (!is_separator(path[i]) || is_separator(path[i - 1]) || path[i - 1] == ':') continue;
        const std::string above = path.substr(0, i);
        if (above.size() >= 2 && is_separator(above[0]) && is_separator(above[1])) {
            // \\server\share: the first two components are no folders to make.
            std::size_t parts = 0;
            for (std::size_t k = 2; k < above.size(); ++k) parts += is_separator(above[k]) ? 1 : 0;
            if (parts < 2) continue;
        }
        if (base::Status made = make_folder(above); !made) return made;
    }
    return make_folder(path);
}

}  // namespace platform
