// SPDX-License-Identifier: GPL-3.0-or-later
// Where a decoder's bytes come from: a small interface that an open file (in
// the loader) and a span of memory (in tests, fuzz targets and pictures held
// inside other files) both stand behind, so that no decoder touches a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.hpp"
#include "platform/file.hpp"

namespace decoders {

class ByteSource {
  public:
    virtual ~ByteSource() = default;

    // Copies up to n bytes from the position on to dst and returns how many;
    // fewer only at the end or after a read error (see failed()).
    virtual std::size_t read(void* dst, std::size_t n) = 0;
    // Moves to an absolute position; beyond the end, every later read finds
    // the end. False when the move failed.
    virtual bool seek(std::uint64_t position) = 0;
    // Bytes in the source.
    virtual std::uint64_t size() const = 0;
    // True after a read error, not after the plain end.
    virtual bool failed() const = 0;
    // What made a read or a move fail, said as "read error: REASON" (the
    // system's reason, or that the file shrank while it was read).
    virtual base::Error read_error() const = 0;
    // The whole source from its first byte, as a block of its own; afterwards
    // the position is at the end.
    virtual base::Result<platform::FileData> read_all() = 0;
};

// The bytes of a span, which must outlive the source.
class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::span<const std::uint8_t> data) : data_(data) {}

    std::size_t read(void* dst, std::size_t n) override;
    bool seek(std::uint64_t position) override;
    std::uint64_t size() const override { return data_.size(); }
    bool failed() const override { return false; }
    base::Error read_error() const override;
    base::Result<platform::FileData> read_all() override;

  private:
    std::span<const std::uint8_t> data_;
    std::size_t position_ = 0;
};

}  // namespace decoders
