// SPDX-License-Identifier: GPL-3.0-or-later
// The system calls beneath the POSIX file and memory services, each behind a
// function of its own. The programs link the plain forwarders of
// system_calls.cpp (library kpal_system_calls); the fault-injection tests link
// another implementation of the same functions in front of them
// (tests/faults/fault_calls.hpp), which fails a chosen call. For the POSIX
// implementations only: nothing outside platform/posix/ calls these.
//
// Each returns what the system call of the same name returns and leaves its
// reason in errno.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace platform::sys {

int open(const char* path, int flags, mode_t mode);
ssize_t read(int fd, void* dst, std::size_t n);
ssize_t write(int fd, const void* src, std::size_t n);
int fstat(int fd, struct stat* st);
off_t lseek(int fd, off_t offset, int whence);
int fsync(int fd);
int close(int fd);
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags);
int rename(const char* from, const char* to);
int unlink(const char* path);

// Names looked up and folders listed, to tell files apart (file_identity.cpp).
int stat(const char* path, struct stat* st);
DIR* opendir(const char* path);
dirent* readdir(DIR* dir);
int closedir(DIR* dir);

// A folder made (the output folder of --out-dir).
int mkdir(const char* path, mode_t mode);

// Memory: a heap block (zero-filled when asked; nullptr when there is none),
// an anonymous private mapping (nullptr, not MAP_FAILED, when there is none),
// and their release.
void* heap_allocate(std::size_t size, bool zeroed);
void heap_free(void* p);
void* map_anonymous(std::size_t length);
void unmap(void* p, std::size_t length);

}  // namespace platform::sys
