// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/file.hpp"
#include "platform/file_descriptor.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "base/limits.hpp"
#include "platform/interrupt.hpp"
#include "platform/posix/system_calls.hpp"

namespace platform {

using base::ErrorKind;
using base::k_max_file_size;
using base::make_error;
using base::Result;
using base::Status;
namespace {

// strerror_r, not strerror: files are opened and written from several
// threads at once.
std::string errno_text(int error) {
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);  // GNU: the text, in buffer or static
}

std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISFIFO(mode)) return "is a FIFO, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a file";
    if (S_ISSOCK(mode)) return "is a socket, not a file";
    return "is not a regular file";
}

// Reads exactly n bytes unless the file ends or fails (error then receives
// errno); returns the count.
std::size_t read_fully(int fd, std::uint8_t* dst, std::size_t n, int& error) {
    std::size_t done = 0;
    while (done < n) {
        const std::size_t chunk = std::min<std::size_t>(n - done, std::size_t{1} << 30);
        const ssize_t got = sys::read(fd, dst + done, chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// Six letters or digits for a temporary's name, from the system's random
// source, or from the clock when that is not there.
std::string random_suffix() {
    static constexpr char k_chars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        std::uint64_t v = static_cast<std::uint64_t>(ts.tv_nsec) * 2654435761u ^
                          static_cast<std::uint64_t>(::getpid()) << 20;
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(v);
            v = v * 6364136223846793005ull + 1442695040888963407ull;
        }
    }
    std::string out;
    for (unsigned char b : bytes) out.push_back(k_chars[b % (sizeof k_chars - 1)]);
    return out;
}

}  // namespace

Result<int> open_regular_file(const std::string& path) {
    if (path.empty()) return make_error(ErrorKind::io, "empty file name");
    // A first look at the path names what it is without opening it (opening
    // a socket fails with a puzzling "No such device or address").
    struct stat before {};
    if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
        return make_error(ErrorKind::not_regular, kind_of(before.st_mode));
    }
    // O_NONBLOCK keeps open() from waiting on a FIFO without a writer; the
    // flag is dropped again once the open file is known to be a regular file.
    int fd = -1;
    do {
        fd = sys::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return make_error(ErrorKind::io, errno_text(errno));
    struct stat st {};
    if (sys::fstat(fd, &st) != 0) {
        const int e = errno;
        sys::close(fd);
        return make_error(ErrorKind::io, errno_text(e));
    }
    if (!S_ISREG(st.st_mode)) {
        sys::close(fd);
        return make_error(ErrorKind::not_regular, kind_of(st.st_mode));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

Result<FileData> read_file(const std::string& path) {
    auto fd = open_regular_file(path);
    if (!fd) return fd.error();
    const int f = fd.value();
    struct stat st {};
    if (sys::fstat(f, &st) != 0) {
        const int e = errno;
        sys::close(f);
        return make_error(ErrorKind::io, errno_text(e));
    }
    const auto total = static_cast<std::uint64_t>(st.st_size);
    if (total > k_max_file_size) {
        sys::close(f);
        return make_error(ErrorKind::too_large, "file too large");
    }
    FileData data;
    if (total > 0) {
        data.block = allocate_block(static_cast<std::size_t>(total), false);
        if (!data.block) {
            sys::close(f);
            return make_error(ErrorKind::out_of_memory, "not enough memory to read the file");
        }
        int error = 0;
        data.size = read_fully(f, data.block.data(), static_cast<std::size_t>(total), error);
        if (error != 0) {
            sys::close(f);
            return make_error(ErrorKind::io, "read error: " + errno_text(error));
        }
    }
    sys::close(f);
    return data;
}

// ---- InputFile ----

void descriptor::close(int fd) { sys::close(fd); }

int descriptor::write(int fd, const std::uint8_t* src, std::size_t n) {
    while (n > 0) {
        const ssize_t put = sys::write(fd, src, std::min<std::size_t>(n, std::size_t{1} << 30));
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        src += put;
        n -= static_cast<std::size_t>(put);
    }
    return 0;
}

std::size_t descriptor::read(int fd, std::uint8_t* dst, std::size_t n, int& error) {
    return read_fully(fd, dst, n, error);
}

std::string descriptor::error_text(int error) { return errno_text(error); }

Result<InputFile> InputFile::open(const std::string& path) {
    auto fd = open_regular_file(path);
    if (!fd) return fd.error();
    InputFile file;
    file.fd_ = fd.value();
    file.buffer_ = std::make_unique<std::uint8_t[]>(k_file_buffer_size);
    struct stat st {};
    if (sys::fstat(file.fd_, &st) != 0) return make_error(ErrorKind::io, errno_text(errno));
    file.size_ = static_cast<std::uint64_t>(st.st_size);
    return file;
}

bool InputFile::seek(std::int64_t position) {
    pos_ = 0;
    len_ = 0;
    if (position < 0 || fd_ < 0) return false;
    if (sys::lseek(fd_, static_cast<off_t>(position), SEEK_SET) >= 0) return true;
    error_ = errno;
    return false;
}

Result<FileData> InputFile::read_all() {
    if (size_ > k_max_file_size) return make_error(ErrorKind::too_large, "file too large");
    if (!seek(0)) return read_error();
    FileData data;
    if (size_ == 0) return data;
    data.block = allocate_block(static_cast<std::size_t>(size_), false);
    if (!data.block)
        return make_error(ErrorKind::out_of_memory, "not enough memory to read the file");
    data.size = read_fully(fd_, data.block.data(), static_cast<std::size_t>(size_), error_);
    if (error_ != 0) return read_error();
    return data;
}

// ---- OutputFile ----
//
// Where the file system offers it (Linux: ext4, tmpfs, xfs, btrfs), the
// output is first a file without a name (O_TMPFILE) in the target's folder:
// a program killed outright, or a machine that loses power, leaves nothing.
// Once every byte is on disk, commit gives it the target's name, or, when an
// earlier target is there, a temporary name that it renames over the target.
// Elsewhere the file has the temporary name from the start, registered
// before it exists.

namespace {

// The folder a path lies in, for O_TMPFILE: "." for a bare name.
std::string folder_of(const std::string& path) {
    const std::size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return ".";
    if (cut == 0) return "/";
    return path.substr(0, cut);
}

// What O_TMPFILE's refusal looks like where a kernel or file system does not
// offer it; any other error is the folder's own (missing, not writable, full).
bool unnamed_refused(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

// Linking an open file needs its name under /proc (or a privilege for
// AT_EMPTY_PATH); without /proc the outputs are named from the start.
bool can_link_open_files() {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

// A temporary with a name carries a mark that repeats its name, and while it
// is open, a lock: a name left by a program killed outright (on file systems
// with O_TMPFILE only between the link and the rename) is told by the two
// from a file being written, from a finished output (whose name differs from
// its mark) and from any file of the user's.
constexpr char k_temporary_mark[] = "user.kpal.temporary";

std::string_view last_name(std::string_view path) {
    const std::size_t cut = path.find_last_of('/');
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

void lock_temporary(int fd) { ::flock(fd, LOCK_EX | LOCK_NB); }

void mark_temporary(int fd, std::string_view temp_path) {
    const std::string_view name = last_name(temp_path);
    ::fsetxattr(fd, k_temporary_mark, name.data(), name.size(), 0);
}

bool temporary_name(std::string_view name) {
    if (name.size() < 8 || name[name.size() - 7] != '.') return false;
    return std::all_of(name.end() - 6, name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

// Removes the file if it is a temporary that nobody writes any more.
void remove_if_abandoned(const std::string& folder, std::string_view name) {
    const std::string path = folder + "/" + std::string(name);
    struct stat first {};
    // Nothing but a regular file is even opened (a device may act on an open).
    if (::lstat(path.c_str(), &first) != 0 || !S_ISREG(first.st_mode)) return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;
    struct stat st {};
    struct stat now {};
    char mark[256];
    const ssize_t n = ::fgetxattr(fd, k_temporary_mark, mark, sizeof mark);
    if (n > 0 && std::string_view(mark, static_cast<std::size_t>(n)) == name &&
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev) {
        ::unlink(path.c_str());
    }
    ::close(fd);
}

// Once a run for each folder it writes into: the temporaries that earlier
// runs, killed outright, left there. Where anything fails, nothing is removed.
void remove_abandoned_temporaries(const std::string& folder) {
    static std::mutex lock;
    static std::set<std::string> done;
    {
        const std::lock_guard<std::mutex> held(lock);
        if (!done.insert(folder).second) return;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        if (temporary_name(entry->d_name)) remove_if_abandoned(folder, entry->d_name);
    }
    ::closedir(dir);
}

// Outputs held open together (the frames of an animation, one descriptor
// each until they all take their names) may use as many descriptors as the
// system allows the process: at the first shortage the soft limit is raised
// to the hard one, once. Nothing here waits on descriptors with select(),
// which is what the low soft limit protects.
bool raise_descriptor_limit() {
    static std::atomic<bool> tried{false};
    if (tried.exchange(true)) return false;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return false;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

int open_unnamed(const std::string& path) {
    if (!can_link_open_files()) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const std::string folder = folder_of(path);
    int fd = -1;
    do {
        fd = sys::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) lock_temporary(fd);
    return fd;
}

// The temporary name beside the target, and the given call to create it
// (open with O_EXCL, or a link of the unnamed file) tried under fresh names
// while a name is taken. The name is registered before the file has it, and
// both happen as one naming step. Returns 0 or the errno of the failure.
// A caller that holds the naming step already says so (in_step), as steps
// do not nest.
template <class Make>
int make_named(const std::string& path, std::string& temp_path, int& slot, Make make,
               bool in_step = false) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = path + "." + random_suffix();
        std::optional<NamingStep> step;
        if (!in_step) step.emplace();
        const int s = register_temporary(temp);
        int made = -1;
        do {
            made = make(temp);
        } while (made < 0 && errno == EINTR);
        if (made >= 0) {
            temp_path = std::move(temp);
            slot = s;
            return 0;
        }
        const int e = errno;
        unregister_temporary(s);
        if (e != EEXIST) return e;
    }
    return EEXIST;
}

// True when path names a file nobody may write to, whoever runs the program:
// an earlier output the user made read-only is kept.
bool read_only_file(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

int sync_to_disk(int fd) {
    while (sys::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        return errno == EINVAL ? 0 : errno;  // EINVAL: a file system that keeps nothing to sync
    }
    return 0;
}

// Gives the unnamed file at fd a name: a new target's own at once, so that no
// temporary name exists even for a moment (at_once is then set), else a
// registered temporary one for the rename over the earlier target. Returns 0
// or the errno of the failure.
int link_open(int fd, const std::string& name) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    return sys::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
}

int link_unnamed(int fd, const std::string& path, std::string& temp_path, int& slot,
                 bool& at_once) {
    const auto link_to = [&](const std::string& name) { return link_open(fd, name); };
    int linked = 0;
    do {
        linked = link_to(path);
    } while (linked != 0 && errno == EINTR);
    at_once = linked == 0;
    if (at_once) return 0;
    if (errno != EEXIST) return errno;
    return make_named(path, temp_path, slot, [&](const std::string& temp) {
        mark_temporary(fd, temp);
        return link_to(temp);
    });
}

void remove_file(const std::string& path) {
    while (sys::unlink(path.c_str()) != 0 && errno == EINTR) {
    }
}

// Stands for the read-only target among errno values.
constexpr int k_error_read_only = -1;

// A second descriptor of an open file, closed when it goes: it keeps the
// file's lock while the first is closed and checked.
class LockHolder {
  public:
    explicit LockHolder(int fd) : fd_(fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1) {}
    ~LockHolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

  private:
    int fd_;
};

int close_checked(int fd) {
    // Linux releases the descriptor even when close is interrupted.
    return sys::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

}  // namespace

Result<OutputFile> OutputFile::create(const std::string& path) {
    if (path.empty()) return make_error(ErrorKind::io, "empty file name");
    OutputFile file;
    file.path_ = path;
    file.buffer_ = std::make_unique<std::uint8_t[]>(k_file_buffer_size);
    // The temporary lies in the target's folder so that the final rename
    // stays on one file system and is atomic. The mode is that of a plain
    // create: 0666 less the umask.
    remove_abandoned_temporaries(folder_of(path));
    file.fd_ = open_unnamed(path);
    if (file.fd_ < 0 && errno == EMFILE && raise_descriptor_limit()) file.fd_ = open_unnamed(path);
    if (file.fd_ >= 0) return file;
    if (!unnamed_refused(errno))
        return make_error(ErrorKind::io, "cannot create output: " + errno_text(errno));
    const int e = make_named(path, file.temp_path_, file.temp_slot_, [&](const std::string& t) {
        constexpr int k_flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY;
        file.fd_ = sys::open(t.c_str(), k_flags, 0666);
        if (file.fd_ < 0 && errno == EMFILE && raise_descriptor_limit())
            file.fd_ = sys::open(t.c_str(), k_flags, 0666);
        if (file.fd_ < 0) return -1;
        lock_temporary(file.fd_);
        mark_temporary(file.fd_, t);
        return file.fd_;
    });
    if (e != 0) return make_error(ErrorKind::io, "cannot create output: " + errno_text(e));
    return file;
}

void OutputFile::write_through(const std::uint8_t* p, std::size_t n) {
    while (n > 0 && error_ == 0) {
        const ssize_t put = sys::write(fd_, p, std::min<std::size_t>(n, std::size_t{1} << 30));
        if (put < 0) {
            if (errno != EINTR) error_ = errno;
            continue;
        }
        if (put == 0) {
            error_ = EIO;  // no progress and no reason: never loop on it
            break;
        }
        p += put;
        n -= static_cast<std::size_t>(put);
    }
}

int OutputFile::name_and_replace() {
    // The name goes only to a file whose every byte is on disk.
    int e = sync_to_disk(fd_);
    if (e == 0 && read_only_file(path_)) e = k_error_read_only;
    bool named_at_once = false;
    if (e == 0 && temp_path_.empty())
        e = link_unnamed(fd_, path_, temp_path_, temp_slot_, named_at_once);
    // The lock that tells a temporary being written from an abandoned one
    // must outlive the close until the rename, or another run's clean-up
    // could take the finished temporary in between: a second descriptor of
    // the same open file holds it (without one the moment stays open).
    const LockHolder lock(named_at_once ? -1 : fd_);
    const int closed = close_checked(fd_);
    fd_ = -1;
    if (e == 0) e = closed;
    if (named_at_once) {
        if (e != 0) remove_file(path_);  // a file whose close failed is not given out
        return e;
    }
    if (e != 0) return e;
    const NamingStep step;
    int renamed = 0;
    do {
        renamed = sys::rename(temp_path_.c_str(), path_.c_str());
    } while (renamed != 0 && errno == EINTR);
    if (renamed != 0) return errno;
    ::removexattr(path_.c_str(), k_temporary_mark);  // an output, no longer a temporary
    temp_path_.clear();
    unregister_temporary(std::exchange(temp_slot_, -1));
    return 0;
}

std::string OutputFile::reason_of(int error) {
    return error == k_error_read_only ? k_read_only_output : errno_text(error);
}

Status OutputFile::commit() {
    if (fd_ < 0) return make_error(ErrorKind::io, "output file is not open");
    flush_buffer();
    int e = error_;
    if (e == 0) e = name_and_replace();
    if (e == 0) return {};
    discard();
    return make_error(ErrorKind::io, "cannot write output: " + reason_of(e));
}

void OutputFile::discard() {
    if (fd_ >= 0) {
        sys::close(fd_);
        fd_ = -1;
    }
    if (lock_fd_ >= 0) {
        ::close(lock_fd_);
        lock_fd_ = -1;
    }
    len_ = 0;
    if (temp_path_.empty()) return;
    const NamingStep step;
    remove_file(temp_path_);
    temp_path_.clear();
    unregister_temporary(std::exchange(temp_slot_, -1));
}

// ---- The steps of OutputGroup ----
//
// A ready output has a registered, marked temporary name, and a second
// descriptor holds its lock. An earlier target is kept under a second name
// (a hard link) until the group is done, so the target's name never goes
// away; where the file system has no second names it is kept under the
// moved name itself, in the same naming step as the output takes the name.
// The kept names carry no mark: no other run's clean-up takes them while the
// group needs them.

namespace {

bool no_second_names(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS;
}

int rename_checked(const std::string& from, const std::string& to) {
    int renamed = 0;
    do {
        renamed = sys::rename(from.c_str(), to.c_str());
    } while (renamed != 0 && errno == EINTR);
    return renamed == 0 ? 0 : errno;
}

int unlink_checked(const std::string& path) {
    int removed = 0;
    do {
        removed = sys::unlink(path.c_str());
    } while (removed != 0 && errno == EINTR);
    return removed == 0 ? 0 : errno;
}

void forget(OutputFile::Kept& kept) {
    unregister_temporary(std::exchange(kept.slot, -1));
    kept.path.clear();
}

// Gives the kept earlier file its one name at path again, in the caller's
// naming step: its kept name renamed back over path, or, where it still has
// that name too, the second name removed. One that cannot have it keeps
// kept.path, but is no longer removed on an interruption: it may be its only
// copy.
int give_name_back(OutputFile::Kept& kept, const std::string& path, bool still_named) {
    const int e = still_named ? unlink_checked(kept.path) : rename_checked(kept.path, path);
    if (e == 0) {
        forget(kept);
    } else {
        unregister_temporary(std::exchange(kept.slot, -1));
    }
    return e;
}

}  // namespace

int OutputFile::ready() {
    int e = sync_to_disk(fd_);
    if (e == 0 && read_only_file(path_)) e = k_error_read_only;
    if (e == 0 && temp_path_.empty()) {
        e = make_named(path_, temp_path_, temp_slot_, [&](const std::string& temp) {
            mark_temporary(fd_, temp);
            return link_open(fd_, temp);
        });
    }
    if (e == 0) lock_fd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    const int closed = close_checked(fd_);
    fd_ = -1;
    return e != 0 ? e : closed;
}

int OutputFile::take_name(Kept& kept) {
    const NamingStep step;
    struct stat st {};
    const bool found = ::lstat(path_.c_str(), &st) == 0;
    if (!found && errno != ENOENT) return errno;
    // An earlier file (not a folder, which the rename refuses) is kept under
    // a second name where the file system has them, else under the name
    // itself, never over another file's.
    const bool earlier = found && !S_ISDIR(st.st_mode);
    bool second_name = true;
    const auto keep = [&](const std::string& name) {
        if (second_name) {
            const int linked = sys::linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, name.c_str(), 0);
            if (linked == 0 || !no_second_names(errno)) return linked;
            second_name = false;
        }
        struct stat taken {};
        if (::lstat(name.c_str(), &taken) == 0) {
            errno = EEXIST;
            return -1;
        }
        return sys::rename(path_.c_str(), name.c_str());
    };
    if (earlier) {
        if (const int e = make_named(path_, kept.path, kept.slot, keep, true); e != 0) return e;
        kept.moved = !second_name;
    }
    if (const int e = rename_checked(temp_path_, path_); e != 0) {
        if (!kept.path.empty()) give_name_back(kept, path_, !kept.moved);
        return e;
    }
    ::removexattr(path_.c_str(), k_temporary_mark);  // an output, no longer a temporary
    temp_path_.clear();
    unregister_temporary(std::exchange(temp_slot_, -1));
    if (lock_fd_ >= 0) ::close(std::exchange(lock_fd_, -1));
    return 0;
}

int OutputFile::put_back(Kept& kept) {
    const NamingStep step;
    if (kept.path.empty()) return unlink_checked(path_);
    return give_name_back(kept, path_, false);
}

int OutputFile::drop(Kept& kept) {
    const NamingStep step;
    const int e = unlink_checked(kept.path);
    if (e != 0) {
        // Left for the clean-up of a later run in its folder.
        const std::string_view name = last_name(kept.path);
        ::setxattr(kept.path.c_str(), k_temporary_mark, name.data(), name.size(), 0);
    }
    forget(kept);
    return e;
}

}  // namespace platform
