// SPDX-License-Identifier: GPL-3.0-or-later
// Names on Linux: a file is its device and inode; names are compared byte
// for byte.
#include "platform/file_identity.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix/system_calls.hpp"

namespace platform {
namespace {

std::string errno_text(int error) {
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);  // GNU: the text, in buffer or static
}

// The file the path leads to, through every link; nothing when it cannot be
// looked up (it does not exist, a folder on the way cannot be searched, the
// links loop, the name is too long, or the system fails to say).
std::optional<FileKey> key_of(const std::string& path) {
    struct stat st {};
    if (path.empty() || sys::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The name as the system reads it, without what changes nothing: repeated
// slashes and "." components ("./a.png", "dir//a.png" and "dir/./a.png" are
// "a.png", "dir/a.png" and "dir/a.png"). ".." is kept, since it means the
// folder above only where no link stands before it. So two spellings of one
// name are one text even when neither can be looked up.
std::string plain_spelling(const std::string& path) {
    // Character by character: GCC 12 warns falsely (-Wrestrict) about
    // appending a part of a string to another under the sanitizers.
    std::string plain;
    plain.reserve(path.size());
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const bool dot = end - at == 1 && path[at] == '.';
        if (at == 0 && end == 0) plain.push_back('/');  // the root
        if (end > at && !dot) {
            if (!plain.empty() && plain.back() != '/') plain.push_back('/');
            for (std::size_t k = at; k < end; ++k) plain.push_back(path[k]);
        }
        at = end + 1;
    }
    return plain.empty() ? "." : plain;
}

}  // namespace

NameParts split_name(const std::string& path) {
    const std::size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return {".", path};
    return {cut == 0 ? "/" : path.substr(0, cut), path.substr(cut + 1)};
}

std::string join_name(const std::string& folder, const std::string& last) {
    if (!folder.empty() && folder.back() == '/') return folder + last;
    return folder + "/" + last;
}

std::string folded_name(std::string_view last) { return std::string(last); }

NameIdentity identify_name(const std::string& path) {
    NameIdentity id;
    id.text = path;
    if (path.empty()) return id;
    id.text = plain_spelling(path);
    id.file = key_of(path);
    NameParts parts = split_name(id.text);
    id.folder = key_of(parts.folder);
    if (id.folder) id.last = std::move(parts.last);
    return id;
}

base::Result<std::vector<std::string>> folder_entries(const std::string& folder) {
    DIR* dir = sys::opendir(folder.c_str());
    if (!dir) return base::make_error(base::ErrorKind::io, errno_text(errno));
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = sys::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    const int error = errno;
    sys::closedir(dir);
    if (error != 0) return base::make_error(base::ErrorKind::io, errno_text(error));
    return names;
}

}  // namespace platform
