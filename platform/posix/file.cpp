// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/file.hpp"
#include "platform/file_descriptor.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/limits.hpp"
#include "platform/interrupt.hpp"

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

// Reads exactly n bytes unless the file ends or fails; returns the count.
std::size_t read_fully(int fd, std::uint8_t* dst, std::size_t n, bool& failed) {
    std::size_t done = 0;
    while (done < n) {
        const std::size_t chunk = std::min<std::size_t>(n - done, std::size_t{1} << 30);
        const ssize_t got = ::read(fd, dst + done, chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            failed = true;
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
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return make_error(ErrorKind::io, errno_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return make_error(ErrorKind::io, errno_text(e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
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
    if (::fstat(f, &st) != 0) {
        const int e = errno;
        ::close(f);
        return make_error(ErrorKind::io, errno_text(e));
    }
    const auto total = static_cast<std::uint64_t>(st.st_size);
    if (total > k_max_file_size) {
        ::close(f);
        return make_error(ErrorKind::too_large, "file too large");
    }
    FileData data;
    if (total > 0) {
        data.block = allocate_block(static_cast<std::size_t>(total), false);
        if (!data.block) {
            ::close(f);
            return make_error(ErrorKind::out_of_memory, "not enough memory to read the file");
        }
        bool failed = false;
        data.size = read_fully(f, data.block.data(), static_cast<std::size_t>(total), failed);
        if (failed) {
            const int e = errno;
            ::close(f);
            return make_error(ErrorKind::io, "read error: " + errno_text(e));
        }
    }
    ::close(f);
    return data;
}

// ---- InputFile ----

void descriptor::close(int fd) { ::close(fd); }

std::size_t descriptor::read(int fd, std::uint8_t* dst, std::size_t n, bool& failed) {
    return read_fully(fd, dst, n, failed);
}

Result<InputFile> InputFile::open(const std::string& path) {
    auto fd = open_regular_file(path);
    if (!fd) return fd.error();
    InputFile file;
    file.fd_ = fd.value();
    file.buffer_ = std::make_unique<std::uint8_t[]>(k_file_buffer_size);
    struct stat st {};
    if (::fstat(file.fd_, &st) == 0) file.size_ = static_cast<std::uint64_t>(st.st_size);
    return file;
}

bool InputFile::seek(std::int64_t position) {
    pos_ = 0;
    len_ = 0;
    if (position < 0 || fd_ < 0) return false;
    return ::lseek(fd_, static_cast<off_t>(position), SEEK_SET) >= 0;
}

Result<FileData> InputFile::read_all() {
    if (size_ > k_max_file_size) return make_error(ErrorKind::too_large, "file too large");
    if (!seek(0)) return make_error(ErrorKind::io, "cannot seek: " + errno_text(errno));
    FileData data;
    if (size_ == 0) return data;
    data.block = allocate_block(static_cast<std::size_t>(size_), false);
    if (!data.block)
        return make_error(ErrorKind::out_of_memory, "not enough memory to read the file");
    bool failed = false;
    data.size = read_fully(fd_, data.block.data(), static_cast<std::size_t>(size_), failed);
    if (failed) {
        failed_ = true;
        return make_error(ErrorKind::io, "read error: " + errno_text(errno));
    }
    return data;
}

// ---- OutputFile ----

OutputFile::~OutputFile() { discard(); }

OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        temp_path_ = std::move(other.temp_path_);
        temp_slot_ = std::exchange(other.temp_slot_, -1);
        buffer_ = std::move(other.buffer_);
        len_ = other.len_;
        error_ = other.error_;
    }
    return *this;
}

Result<OutputFile> OutputFile::create(const std::string& path) {
    if (path.empty()) return make_error(ErrorKind::io, "empty file name");
    OutputFile file;
    file.path_ = path;
    // The temporary lies in the target's folder so that the final rename
    // stays on one file system and is atomic. Its name is registered before
    // the file is made, so an interruption at any moment removes it; a name
    // that is taken already is given up again and another one tried. The
    // mode is that of a plain create: 0666 less the umask.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = path + "." + random_suffix();
        const int slot = register_temporary(temp);
        const int fd =
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) {
            file.fd_ = fd;
            file.temp_path_ = std::move(temp);
            file.temp_slot_ = slot;
            file.buffer_ = std::make_unique<std::uint8_t[]>(k_file_buffer_size);
            return file;
        }
        const int e = errno;
        unregister_temporary(slot);
        if (e != EEXIST) return make_error(ErrorKind::io, "cannot create output: " + errno_text(e));
    }
    return make_error(ErrorKind::io, "cannot create output: " + errno_text(EEXIST));
}

void OutputFile::flush_buffer() {
    const std::uint8_t* p = buffer_.get();
    std::size_t left = len_;
    len_ = 0;
    while (left > 0 && error_ == 0) {
        const ssize_t put = ::write(fd_, p, left);
        if (put < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            break;
        }
        p += put;
        left -= static_cast<std::size_t>(put);
    }
}

void OutputFile::write(const void* data, std::size_t n) {
    if (fd_ < 0 || n == 0) return;
    const auto* in = static_cast<const std::uint8_t*>(data);
    if (len_ + n <= k_file_buffer_size) {
        std::memcpy(buffer_.get() + len_, in, n);
        len_ += n;
        if (len_ == k_file_buffer_size) flush_buffer();
        return;
    }
    // Fill the buffer up, write it, then hand large blocks to the system directly.
    const std::size_t head = k_file_buffer_size - len_;
    std::memcpy(buffer_.get() + len_, in, head);
    len_ = k_file_buffer_size;
    flush_buffer();
    in += head;
    n -= head;
    while (n >= k_file_buffer_size && error_ == 0) {
        const ssize_t put = ::write(fd_, in, std::min<std::size_t>(n, std::size_t{1} << 30));
        if (put < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return;
        }
        in += put;
        n -= static_cast<std::size_t>(put);
    }
    std::memcpy(buffer_.get(), in, n);
    len_ = n;
}

Status OutputFile::commit() {
    if (fd_ < 0) return make_error(ErrorKind::io, "output file is not open");
    flush_buffer();
    if (error_ == 0 && ::fsync(fd_) != 0 && errno != EINVAL) error_ = errno;
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
    if (error_ == 0 && ::rename(temp_path_.c_str(), path_.c_str()) != 0) error_ = errno;
    if (error_ != 0) {
        const int e = error_;
        ::unlink(temp_path_.c_str());
        temp_path_.clear();
        unregister_temporary(std::exchange(temp_slot_, -1));
        return make_error(ErrorKind::io, "cannot write output: " + errno_text(e));
    }
    temp_path_.clear();
    unregister_temporary(std::exchange(temp_slot_, -1));
    return {};
}

void OutputFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_path_.empty()) {
        ::unlink(temp_path_.c_str());
        temp_path_.clear();
    }
    unregister_temporary(std::exchange(temp_slot_, -1));
}

}  // namespace platform
