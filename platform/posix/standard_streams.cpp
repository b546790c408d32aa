// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/standard_streams.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/system_calls.hpp"

namespace platform {
namespace {

// Reads standard input, writes standard output and creates folders through the sys:: calls,
// turning errno into text on failure. A read returns what one call delivers, so its caller loops
// until 0; a write loops here until every byte is out. Both start again after a signal (EINTR).
// make_folders walks down the path and leaves each level to make_folder.
std::string errno_text(int error) {
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);  // GNU: the text, in buffer or static
}

// One folder; one that is there already (as a folder) is fine.
base::Status make_folder(const std::string& path) {
    if (sys::mkdir(path.c_str(), 0777) == 0) return {};
    // Kept before stat, which may overwrite errno.
    const int error = errno;
    struct stat st {};
    if (error == EEXIST && sys::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::make_error(base::ErrorKind::io,
                            (error == EEXIST ? std::string("is not a folder") : errno_text(error)));
}

}  // namespace

long read_standard_input_some(void* dst, std::size_t n, std::string& reason) {
    for (;;) {
        const ssize_t got = sys::read(STDIN_FILENO, dst, n);
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        reason = errno_text(errno);
        return -1;
    }
}

base::Status write_standard_output(const void* data, std::size_t n) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t put = sys::write(STDOUT_FILENO, p, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            return base::make_error(base::ErrorKind::io,
                                    "cannot write output: " + errno_text(errno));
        }
        // After a short write, say 4 of 10 bytes, the next call sends the other 6.
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return {};
}

base::Status make_folders(const std::string& path) {
    // Each folder on the way, from the top; the first ("/") is there.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        // In "a//b" the slash at 2 follows another, and "a" is already made.
        if (path[slash - 1] == '/') continue;
        if (base::Status made = make_folder(path.substr(0, slash)); !made) return made;
    }
    // For "a/b/" the loop has made "a/b"; this call then finds it there and succeeds.
    return make_folder(path);
}

}  // namespace platform
