// SPDX-License-Identifier: GPL-3.0-or-later
// The buffering of OutputFile, the same on every system; creating, writing
// through to the file, committing and discarding are each system's own
// (posix/file.cpp, win32/file.cpp).
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/file.hpp"

namespace platform {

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

}  // namespace platform
