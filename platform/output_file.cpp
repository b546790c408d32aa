// SPDX-License-Identifier: GPL-3.0-or-later
// The buffering of OutputFile and the order in which an OutputGroup names its
// outputs, the same on every system; creating, writing through to the file,
// committing, discarding and each step of naming are each system's own
// (posix/file.cpp, win32/file.cpp).
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/file.hpp"

#include "base/escape.hpp"

namespace platform {

OutputFile::~OutputFile() { discard(); }

OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = std::exchange(other.fd_, -1);
        lock_fd_ = std::exchange(other.lock_fd_, -1);
        path_ = std::move(other.path_);
        temp_path_ = std::move(other.temp_path_);
        temp_slot_ = std::exchange(other.temp_slot_, -1);
        buffer_ = std::move(other.buffer_);
        len_ = std::exchange(other.len_, 0);
        error_ = std::exchange(other.error_, 0);
    }
    return *this;
}

void OutputFile::flush_buffer() {
    const std::size_t n = std::exchange(len_, 0);
    if (n > 0 && error_ == 0) write_through(buffer_.get(), n);
}

void OutputFile::write(const void* data, std::size_t n) {
    // After a failure nothing more is written: commit reports the first error.
    if (fd_ < 0 || n == 0 || error_ != 0) return;
    const auto* in = static_cast<const std::uint8_t*>(data);
    if (n < k_file_buffer_size - len_) {
        std::memcpy(buffer_.get() + len_, in, n);
        len_ += n;
        return;
    }
    // Fill the buffer up and write it, hand whole blocks to the system
    // directly, and keep the rest, always less than a block.
    const std::size_t head = k_file_buffer_size - len_;
    std::memcpy(buffer_.get() + len_, in, head);
    len_ = k_file_buffer_size;
    flush_buffer();
    in += head;
    n -= head;
    const std::size_t whole = n - n % k_file_buffer_size;
    if (whole > 0 && error_ == 0) write_through(in, whole);
    if (error_ != 0) return;
    std::memcpy(buffer_.get(), in + whole, n - whole);
    len_ = n - whole;
}

// ---- OutputGroup ----
//
// First every output is made ready (its bytes on disk, a temporary name),
// then each takes its name in turn; an earlier target is kept under a
// temporary name of its own until the last output has its name, and only
// then removed. Whatever fails, before the last name is taken, is undone.

base::Status OutputGroup::commit(std::vector<std::string>& left_behind) {
    const auto give_up = [&](int error, const std::string& note) {
        for (OutputFile& file : files_) file.discard();
        files_.clear();
        return base::make_error(base::ErrorKind::io,
                                "cannot write output: " + OutputFile::reason_of(error) + note);
    };
    for (failed_ = 0; failed_ < files_.size(); ++failed_) {
        OutputFile& file = files_[failed_];
        file.flush_buffer();
        const int error = file.error_ != 0 ? file.error_ : file.ready();
        if (error != 0) return give_up(error, {});
    }
    std::vector<OutputFile::Kept> kept(files_.size());
    for (failed_ = 0; failed_ < files_.size(); ++failed_) {
        if (const int error = files_[failed_].take_name(kept[failed_]); error != 0)
            return give_up(error, undo(kept, failed_));
    }
    for (OutputFile::Kept& earlier : kept) {
        if (earlier.path.empty()) continue;
        const std::string name = earlier.path;
        if (const int error = OutputFile::drop(earlier); error != 0)
            left_behind.push_back(base::escape_name(name) + ": " + OutputFile::reason_of(error));
    }
    files_.clear();
    return {};
}

std::string OutputGroup::undo(std::vector<OutputFile::Kept>& kept, std::size_t named) {
    // An earlier target whose name cannot be given back stays where it was
    // kept, and the message says where.
    for (std::size_t i = named; i-- > 0;) files_[i].put_back(kept[i]);
    std::string note;
    for (const OutputFile::Kept& aside : kept) {
        if (!aside.path.empty())
            note +=
                (note.empty() ? " (earlier files kept as " : ", ") + base::escape_name(aside.path);
    }
    return note.empty() ? note : note + ")";
}

}  // namespace platform
