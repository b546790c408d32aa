// SPDX-License-Identifier: GPL-3.0-or-later
// The system calls as the system gives them.
#include "platform/posix/system_calls.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace platform::sys {

// Passes file and folder calls straight to the system, with arguments, results and errno
// untouched. Nothing is retried here, so interrupted calls and short counts reach the callers,
// which must handle them. The memory functions at the end report failure as nullptr instead.
int open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t read(int fd, void* dst, std::size_t n) { return ::read(fd, dst, n); }
ssize_t write(int fd, const void* src, std::size_t n) { return ::write(fd, src, n); }
int fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
off_t lseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int fsync(int fd) { return ::fsync(fd); }
int close(int fd) { return ::close(fd); }
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    return ::linkat(from_dir, from, to_dir, to, flags);
}
int rename(const char* from, const char* to) { return ::rename(from, to); }
int unlink(const char* path) { return ::unlink(path); }
int stat(const char* path, struct stat* st) { return ::stat(path, st); }
int mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
DIR* opendir(const char* path) { return ::opendir(path); }
dirent* readdir(DIR* dir) { return ::readdir(dir); }
int closedir(DIR* dir) { return ::closedir(dir); }

// Without zeroed the bytes are indeterminate, so the caller must write them before reading.
void* heap_allocate(std::size_t size, bool zeroed) {
    return zeroed ? std::calloc(size, 1) : std::malloc(size);
}
void heap_free(void* p) { std::free(p); }
void* map_anonymous(std::size_t length) {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // MAP_FAILED is not null, so a caller's null check would miss it; a length of 0 also ends
    // here.
    return p == MAP_FAILED ? nullptr : p;
}
// Needs the length given to map_anonymous: a smaller one can leave later pages mapped.
void unmap(void* p, std::size_t length) { ::munmap(p, length); }

}  // namespace platform::sys
