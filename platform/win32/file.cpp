// SPDX-License-Identifier: GPL-3.0-or-later
// Files on Windows. Paths arrive as UTF-8 and go to Windows as UTF-16, in the
// extended \\?\ form when they are long. Open files are C runtime descriptors
// over Windows handles (the interface hands out descriptors); every read and
// write goes straight to the handle.
#include "platform/file.hpp"
#include "platform/file_descriptor.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "base/limits.hpp"
#include "platform/interrupt.hpp"
#include "platform/win32/names.hpp"
#include "platform/win32/wide.hpp"

namespace platform {

using base::ErrorKind;
using base::k_max_file_size;
using base::make_error;
using base::Result;
using base::Status;
using win32::error_text;
using win32::file_path;
using win32::is_device_name;
using win32::is_pipe_path;

namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

Result<HANDLE> open_checked(const std::string& path) {
    if (path.empty()) return make_error(ErrorKind::io, "empty file name");
    if (is_pipe_path(path)) return make_error(ErrorKind::not_regular, "is a pipe, not a file");
    if (is_device_name(path)) return make_error(ErrorKind::not_regular, "is a device, not a file");
    const std::wstring wide = file_path(path);
    // A first look names a folder as such (opening one fails with "access denied").
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return make_error(ErrorKind::not_regular, "is a directory");
    }
    // Readers share the file with other readers and with a program that
    // replaces or deletes it: a viewer open on a picture never stops its
    // re-conversion.
    HANDLE h =
        ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return make_error(ErrorKind::io, error_text(::GetLastError()));
    const DWORD type = ::GetFileType(h);
    BY_HANDLE_FILE_INFORMATION info{};
    std::string refusal;
    if (type == FILE_TYPE_PIPE) {
        refusal = "is a pipe, not a file";
    } else if (type != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info)) {
        refusal = "is a device, not a file";
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        refusal = "is a directory";
    }
    if (!refusal.empty()) {
        ::CloseHandle(h);
        return make_error(ErrorKind::not_regular, refusal);
    }
    return h;
}

std::uint64_t size_of(HANDLE h) {
    LARGE_INTEGER size{};
    return ::GetFileSizeEx(h, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

// Reads exactly n bytes unless the file ends or fails (error then receives
// the Windows error code); returns the count.
std::size_t read_fully(HANDLE h, std::uint8_t* dst, std::size_t n, int& error) {
    std::size_t done = 0;
    while (done < n) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(n - done, std::size_t{1} << 30));
        DWORD got = 0;
        if (!::ReadFile(h, dst + done, chunk, &got, nullptr)) {
            const DWORD why = ::GetLastError();
            // A pipe whose writer has gone is at its end.
            if (why == ERROR_HANDLE_EOF || why == ERROR_BROKEN_PIPE) break;
            error = static_cast<int>(why);
            break;
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

Result<int> descriptor_for(HANDLE h, int flags) {
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        return make_error(ErrorKind::io, "too many open files");
    }
    return fd;
}

Result<FileData> read_whole(HANDLE h, std::uint64_t from) {
    const std::uint64_t total = size_of(h);
    const std::uint64_t left = total > from ? total - from : 0;
    if (left > k_max_file_size) return make_error(ErrorKind::too_large, "file too large");
    FileData data;
    if (left == 0) return data;
    data.block = allocate_block(static_cast<std::size_t>(left), false);
    if (!data.block)
        return make_error(ErrorKind::out_of_memory, "not enough memory to read the file");
    int error = 0;
    data.size = read_fully(h, data.block.data(), static_cast<std::size_t>(left), error);
    if (error != 0) {
        return make_error(ErrorKind::io, "read error: " + error_text(static_cast<DWORD>(error)));
    }
    return data;
}

// A name for the temporary beside the target that no one else picks: the
// process id, a counter and the clock, mixed.
std::string temp_suffix(unsigned attempt) {
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    std::uint64_t x = static_cast<std::uint64_t>(now.QuadPart) ^
                      (std::uint64_t{::GetCurrentProcessId()} << 32) ^
                      (std::uint64_t{attempt} * 0x9E3779B97F4A7C15u);
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9u;
    x ^= x >> 29;
    static constexpr char k_digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string out = ".";
    for (int i = 0; i < 6; ++i) {
        out += k_digits[x % 36];
        x /= 36;
    }
    return out;
}

// The rename through the open temporary with POSIX semantics: it replaces a
// target that readers hold open (they keep the old bytes). Returns 0, the
// reason it was refused, or ERROR_CALL_NOT_IMPLEMENTED where Windows or the
// file system does not offer it.
DWORD rename_posix(HANDLE temp, const std::wstring& target) {
    // FILE_RENAME_INFO of Windows 10 1607 on, whose first member holds flags;
    // older headers know it only as a BOOLEAN.
    struct RenameInfoEx {
        DWORD flags;
        HANDLE root;
        DWORD name_bytes;
        WCHAR name[1];
    };
    constexpr auto k_rename_info_ex =
        static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);  // FileRenameInfoEx
    const std::size_t name_bytes = target.size() * sizeof(wchar_t);
    std::vector<std::uint8_t> buffer(sizeof(RenameInfoEx) + name_bytes);
    auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
    constexpr DWORD k_replace_if_exists = 0x1, k_posix_semantics = 0x2;
    info->flags = k_replace_if_exists | k_posix_semantics;
    info->root = nullptr;
    info->name_bytes = static_cast<DWORD>(name_bytes);
    std::memcpy(info->name, target.data(), name_bytes);
    if (::SetFileInformationByHandle(temp, k_rename_info_ex, info,
                                     static_cast<DWORD>(buffer.size())))
        return 0;
    const DWORD why = ::GetLastError();
    if (why == ERROR_ACCESS_DENIED || why == ERROR_SHARING_VIOLATION || why == ERROR_DISK_FULL)
        return why;
    return ERROR_CALL_NOT_IMPLEMENTED;
}

// Elsewhere MoveFileExW replaces the target, writing through to the disk.
// Where a reader holds the target open (sharing deletion, as the viewer
// does), Windows refuses to replace it but lets it be renamed: it is moved
// aside, the new file takes its name, and the old one is deleted (it goes
// once the reader closes it). Should the second step fail, the old file gets
// its name back.
DWORD move_over(const std::wstring& temp, const std::wstring& target,
                const std::string& target_utf8) {
    constexpr DWORD k_flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (::MoveFileExW(temp.c_str(), target.c_str(), k_flags)) return 0;
    const DWORD why = ::GetLastError();
    if (why != ERROR_ACCESS_DENIED && why != ERROR_SHARING_VIOLATION) return why;
    const std::wstring aside = file_path(target_utf8 + temp_suffix(0xA51DEu));
    if (!::MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return why;
    if (!::MoveFileExW(temp.c_str(), target.c_str(), k_flags)) {
        const DWORD second = ::GetLastError();
        ::MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
        return second;
    }
    ::DeleteFileW(aside.c_str());
    return 0;
}

// True when another program holds the file open without sharing its
// deletion: what "access denied" means for a file that is neither read-only
// nor a folder.
bool held_by_another_program(const std::wstring& path) {
    HANDLE h =
        ::CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return false;
    }
    return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace

Result<int> open_regular_file(const std::string& path) {
    auto h = open_checked(path);
    if (!h) return h.error();
    return descriptor_for(h.value(), _O_RDONLY);
}

Result<FileData> read_file(const std::string& path) {
    auto h = open_checked(path);
    if (!h) return h.error();
    auto data = read_whole(h.value(), 0);
    ::CloseHandle(h.value());
    return data;
}

// ---- InputFile ----

void descriptor::close(int fd) { ::_close(fd); }

std::size_t descriptor::read(int fd, std::uint8_t* dst, std::size_t n, int& error) {
    return read_fully(handle_of(fd), dst, n, error);
}

int descriptor::write(int fd, const std::uint8_t* src, std::size_t n) {
    const HANDLE h = handle_of(fd);
    while (n > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n, std::size_t{1} << 30));
        DWORD put = 0;
        if (!::WriteFile(h, src, chunk, &put, nullptr)) return static_cast<int>(::GetLastError());
        if (put == 0) return static_cast<int>(ERROR_WRITE_FAULT);
        src += put;
        n -= put;
    }
    return 0;
}

std::string descriptor::error_text(int error) {
    return win32::error_text(static_cast<DWORD>(error));
}

Result<InputFile> InputFile::open(const std::string& path) {
    auto fd = open_regular_file(path);
    if (!fd) return fd.error();
    InputFile file;
    file.fd_ = fd.value();
    file.buffer_ = std::make_unique<std::uint8_t[]>(k_file_buffer_size);
    file.size_ = size_of(handle_of(file.fd_));
    return file;
}

bool InputFile::seek(std::int64_t position) {
    pos_ = 0;
    len_ = 0;
    if (position < 0 || fd_ < 0) return false;
    LARGE_INTEGER to{};
    to.QuadPart = position;
    if (::SetFilePointerEx(handle_of(fd_), to, nullptr, FILE_BEGIN)) return true;
    error_ = static_cast<int>(::GetLastError());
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
    data.size =
        read_fully(handle_of(fd_), data.block.data(), static_cast<std::size_t>(size_), error_);
    if (error_ != 0) return read_error();
    return data;
}

// ---- OutputFile ----
//
// The temporary is marked to be deleted when its last handle closes, so a
// program ended by TerminateProcess or a crash leaves nothing; commit clears
// the mark just before the rename. Where the file system has no such mark,
// the registered name is all there is.

namespace {

// Sets or clears the temporary's delete-on-close mark; false where the file
// system refuses it.
bool mark_for_deletion(HANDLE h, bool doomed) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = doomed ? TRUE : FALSE;
    return ::SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

// What stands in the way of replacing the target, which Windows would refuse
// with "access denied": a folder or a read-only file.
std::string in_the_way_of(const std::wstring& target) {
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {};
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "is a directory";
    if (attributes & FILE_ATTRIBUTE_READONLY) return k_read_only_output;
    return {};
}

}  // namespace

Result<OutputFile> OutputFile::create(const std::string& path) {
    if (path.empty()) return make_error(ErrorKind::io, "empty file name");
    if (is_device_name(path) || is_pipe_path(path)) {
        return make_error(ErrorKind::not_regular, "cannot create output: is a device, not a file");
    }
    OutputFile file;
    file.path_ = path;
    file.buffer_ = std::make_unique<std::uint8_t[]>(k_file_buffer_size);
    // The temporary lies in the target's folder so that the final rename
    // stays on one volume and is atomic. Its name is registered before the
    // file is made, so an interruption at any moment removes it.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string temp = path + temp_suffix(attempt);
        const NamingStep step;
        const int slot = register_temporary(temp);
        HANDLE h = ::CreateFileW(file_path(temp).c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD why = ::GetLastError();
            unregister_temporary(slot);
            if (why == ERROR_FILE_EXISTS || why == ERROR_ALREADY_EXISTS) continue;
            return make_error(ErrorKind::io, "cannot create output: " + error_text(why));
        }
        mark_for_deletion(h, true);
        auto fd = descriptor_for(h, _O_WRONLY);
        if (!fd) {
            ::DeleteFileW(file_path(temp).c_str());
            unregister_temporary(slot);
            return make_error(ErrorKind::io, "cannot create output: " + fd.error().message);
        }
        file.fd_ = fd.value();
        file.temp_path_ = std::move(temp);
        file.temp_slot_ = slot;
        return file;
    }
    return make_error(ErrorKind::io, "cannot create output: no free name for a temporary file");
}

void OutputFile::write_through(const std::uint8_t* p, std::size_t n) {
    const HANDLE h = handle_of(fd_);
    while (n > 0 && error_ == 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n, std::size_t{1} << 30));
        DWORD put = 0;
        if (!::WriteFile(h, p, chunk, &put, nullptr)) {
            error_ = static_cast<int>(::GetLastError());
        } else if (put == 0) {
            error_ = ERROR_WRITE_FAULT;  // no progress and no reason: never loop on it
        }
        p += put;
        n -= put;
    }
}

// The temporary, every byte on disk, takes the target's name, in the
// caller's naming step; the descriptor is closed either way.
int OutputFile::rename_into_place() {
    const HANDLE h = handle_of(fd_);
    const std::wstring target = file_path(path_);
    const std::wstring temp = file_path(temp_path_);
    DWORD error = 0;
    // The mark goes only once every byte is on disk; the file keeps its
    // temporary name until the rename, and the table knows that name.
    if (!mark_for_deletion(h, false)) {
        const DWORD why = ::GetLastError();
        if (why != ERROR_INVALID_PARAMETER && why != ERROR_NOT_SUPPORTED) error = why;
    }
    if (error == 0) error = rename_posix(h, target);
    ::_close(fd_);
    fd_ = -1;
    if (error == ERROR_CALL_NOT_IMPLEMENTED) error = move_over(temp, target, path_);
    if (error == ERROR_ACCESS_DENIED && held_by_another_program(target))
        error = ERROR_SHARING_VIOLATION;
    if (error != 0) return static_cast<int>(error);
    temp_path_.clear();
    unregister_temporary(std::exchange(temp_slot_, -1));
    return 0;
}

int OutputFile::name_and_replace() {
    if (!::FlushFileBuffers(handle_of(fd_))) {
        const DWORD error = ::GetLastError();
        ::_close(fd_);
        fd_ = -1;
        return static_cast<int>(error);
    }
    const NamingStep step;
    return rename_into_place();
}

Status OutputFile::commit() {
    if (fd_ < 0) return make_error(ErrorKind::io, "output file is not open");
    flush_buffer();
    std::string in_the_way = in_the_way_of(file_path(path_));
    int error = error_;
    if (error == 0 && in_the_way.empty()) error = name_and_replace();
    if (error == 0 && in_the_way.empty()) return {};
    discard();
    return make_error(ErrorKind::io,
                      "cannot write output: " +
                          (error != 0 ? error_text(static_cast<DWORD>(error)) : in_the_way));
}

void OutputFile::discard() {
    if (fd_ >= 0) {
        ::_close(fd_);
        fd_ = -1;
    }
    len_ = 0;
    if (temp_path_.empty()) return;
    const NamingStep step;
    ::DeleteFileW(file_path(temp_path_).c_str());
    temp_path_.clear();
    unregister_temporary(std::exchange(temp_slot_, -1));
}

// ---- The steps of OutputGroup ----
//
// A ready output is still open and marked to be deleted with its handle. An
// earlier target is moved aside under a registered temporary name in the
// same naming step in which the output takes its name, and moved back should
// that fail.

namespace {

// Stand for what stands in the way of a target among the system's codes.
constexpr int k_error_read_only = -1;
constexpr int k_error_directory = -2;

bool exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Moves the earlier file at path to a registered temporary name beside it;
// 0 or the reason it cannot be moved.
DWORD move_aside(const std::string& path, OutputFile::Kept& kept) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string aside = path + temp_suffix(attempt ^ 0x4B1Du);
        const int slot = register_temporary(aside);
        if (::MoveFileExW(file_path(path).c_str(), file_path(aside).c_str(),
                          MOVEFILE_WRITE_THROUGH)) {
            kept.path = std::move(aside);
            kept.slot = slot;
            kept.moved = true;
            return 0;
        }
        const DWORD why = ::GetLastError();
        unregister_temporary(slot);
        if (why == ERROR_ACCESS_DENIED && held_by_another_program(file_path(path)))
            return ERROR_SHARING_VIOLATION;
        if (why != ERROR_FILE_EXISTS && why != ERROR_ALREADY_EXISTS) return why;
    }
    return ERROR_FILE_EXISTS;
}

// The kept file back at path, over whatever has the name now.
DWORD move_back(OutputFile::Kept& kept, const std::string& path) {
    constexpr DWORD k_flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    const DWORD error =
        ::MoveFileExW(file_path(kept.path).c_str(), file_path(path).c_str(), k_flags)
            ? 0
            : ::GetLastError();
    // One that cannot have its name back is its only copy: never removed on
    // an interruption.
    unregister_temporary(std::exchange(kept.slot, -1));
    if (error == 0) kept.path.clear();
    return error;
}

}  // namespace

std::string OutputFile::reason_of(int error) {
    if (error == k_error_read_only) return k_read_only_output;
    if (error == k_error_directory) return "is a directory";
    return error_text(static_cast<DWORD>(error));
}

int OutputFile::ready() {
    if (!::FlushFileBuffers(handle_of(fd_))) return static_cast<int>(::GetLastError());
    const std::string in_the_way = in_the_way_of(file_path(path_));
    if (in_the_way.empty()) return 0;
    return in_the_way == k_read_only_output ? k_error_read_only : k_error_directory;
}

int OutputFile::take_name(Kept& kept) {
    const NamingStep step;
    if (exists(file_path(path_))) {
        if (const DWORD why = move_aside(path_, kept); why != 0) return static_cast<int>(why);
    }
    const int error = rename_into_place();
    if (error != 0 && !kept.path.empty()) move_back(kept, path_);
    return error;
}

int OutputFile::put_back(Kept& kept) {
    const NamingStep step;
    if (!kept.path.empty()) return static_cast<int>(move_back(kept, path_));
    return ::DeleteFileW(file_path(path_).c_str()) ? 0 : static_cast<int>(::GetLastError());
}

int OutputFile::drop(Kept& kept) {
    const NamingStep step;
    const int error =
        ::DeleteFileW(file_path(kept.path).c_str()) ? 0 : static_cast<int>(::GetLastError());
    unregister_temporary(std::exchange(kept.slot, -1));
    kept.path.clear();
    return error;
}

}  // namespace platform
