// SPDX-License-Identifier: GPL-3.0-or-later
// A bounds-checked reader over a span of bytes; every parser reads through it.
//
// Failure is sticky: a read past the end returns 0 (or an empty span), sets the
// failed flag and leaves the position at the end. Parse a whole header, then
// test failed() once before anything that was read bounds a loop or an
// allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace base {

class ByteReader {
  public:
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::uint8_t u8() {
        if (!need(1)) return 0;
        return data_[pos_++];
    }
    std::uint16_t u16le() {
        if (!need(2)) return 0;
        std::uint16_t v = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    std::uint32_t u32le() {
        if (!need(4)) return 0;
        std::uint32_t v = std::uint32_t{data_[pos_]} | (std::uint32_t{data_[pos_ + 1]} << 8) |
                          (std::uint32_t{data_[pos_ + 2]} << 16) |
                          (std::uint32_t{data_[pos_ + 3]} << 24);
        pos_ += 4;
        return v;
    }
    std::int16_t i16le() { return static_cast<std::int16_t>(u16le()); }
    std::int32_t i32le() { return static_cast<std::int32_t>(u32le()); }
    std::uint16_t u16be() {
        if (!need(2)) return 0;
        std::uint16_t v = static_cast<std::uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    std::uint32_t u32be() {
        if (!need(4)) return 0;
        std::uint32_t v = (std::uint32_t{data_[pos_]} << 24) |
                          (std::uint32_t{data_[pos_ + 1]} << 16) |
                          (std::uint32_t{data_[pos_ + 2]} << 8) | std::uint32_t{data_[pos_ + 3]};
        pos_ += 4;
        return v;
    }

    // The next n bytes, or an empty span (and the failed flag) when fewer remain.
    std::span<const std::uint8_t> bytes(std::size_t n) {
        if (!need(n)) return {};
        auto s = data_.subspan(pos_, n);
        pos_ += n;
        return s;
    }
    void skip(std::size_t n) {
        if (need(n)) pos_ += n;
    }
    // Moves to an absolute position; beyond the end sets the failed flag.
    void seek(std::size_t position) {
        if (position > data_.size()) {
            fail();
            return;
        }
        pos_ = position;
    }

    std::size_t position() const { return pos_; }
    std::size_t size() const { return data_.size(); }
    std::size_t remaining() const { return data_.size() - pos_; }
    bool failed() const { return failed_; }
    std::span<const std::uint8_t> data() const { return data_; }
    std::span<const std::uint8_t> rest() const { return data_.subspan(pos_); }

  private:
    bool need(std::size_t n) {
        if (failed_ || n > data_.size() - pos_) {
            fail();
            return false;
        }
        return true;
    }
    void fail() {
        failed_ = true;
        pos_ = data_.size();
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

// The sub-span [offset, offset + length) of data, or nothing when it does not
// lie wholly inside. Never forms offset + length before checking.
inline bool sub_span(std::span<const std::uint8_t> data, std::uint64_t offset, std::uint64_t length,
                     std::span<const std::uint8_t>& out) {
    if (offset > data.size() || length > data.size() - offset) return false;
    out = data.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    return true;
}

}  // namespace base
