// SPDX-License-Identifier: GPL-3.0-or-later
// The buffering of InputFile, the same on every system; opening, seeking and
// whole-file reads are each system's own (posix/file.cpp, win32/file.cpp).
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/file.hpp"
#include "platform/file_descriptor.hpp"

namespace platform {

// Serves reads from the buffered bytes between pos_ and len_, refilling from the descriptor when
// the two meet. Both read and at_end go through refill, so either may touch the file. An error
// stays in error_ and stops further descriptor reads until read_error reports it as text. The
// object owns its descriptor and closes it when destroyed or assigned over.
InputFile::~InputFile() {
    if (fd_ >= 0) descriptor::close(fd_);
}

InputFile::InputFile(InputFile&& other) noexcept { *this = std::move(other); }

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) descriptor::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
        pos_ = other.pos_;
        len_ = other.len_;
        size_ = other.size_;
        error_ = other.error_;
    }
    return *this;
}

bool InputFile::refill() {
    pos_ = 0;
    len_ = 0;
    if (fd_ < 0 || error_ != 0) return false;
    len_ = descriptor::read(fd_, buffer_.get(), k_file_buffer_size, error_);
    return len_ > 0;
}

std::size_t InputFile::read(void* dst, std::size_t n) {
    auto* out = static_cast<std::uint8_t*>(dst);
    std::size_t done = 0;
    while (done < n) {
        if (pos_ == len_) {
            // Large reads bypass the buffer once it is drained.
            if (n - done >= k_file_buffer_size && fd_ >= 0 && error_ == 0) {
                // descriptor::read loops until the count is met, so a short result means end or
                // error and no retry is needed.
                done += descriptor::read(fd_, out + done, n - done, error_);
                break;
            }
            if (!refill()) break;
        }
        // With 10 bytes buffered and 25 wanted, this takes 10, then 15 after a refill.
        const std::size_t take = std::min(n - done, len_ - pos_);
        std::memcpy(out + done, buffer_.get() + pos_, take);
        pos_ += take;
        done += take;
    }
    return done;
}

// Also true after a read error, since refill then fails.
bool InputFile::at_end() {
    if (pos_ < len_) return false;
    return !refill();
}

base::Error InputFile::read_error() const {
    if (error_ != 0)
        return base::make_error(base::ErrorKind::io,
                                "read error: " + descriptor::error_text(error_));
    return base::make_error(base::ErrorKind::io, "read error: the file shrank while it was read");
}

}  // namespace platform
