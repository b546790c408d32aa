// SPDX-License-Identifier: GPL-3.0-or-later
// An owned block of raw memory: pictures and file copies live in these.
//
// The block knows how to give itself back (to the C heap, or to the system
// when it was mapped); who made it is the platform layer's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace base {

// How a block goes back: release(p, mapped) is called once with the block's
// start; mapped is the length of a mapping, or 0 for heap memory.
struct BlockRelease {
    void (*release)(void* p, std::size_t mapped) = nullptr;
    std::size_t mapped = 0;
    void operator()(void* p) const noexcept {
        if (release) release(p, mapped);
    }
};

class MemoryBlock {
  public:
    MemoryBlock() = default;
    MemoryBlock(std::uint8_t* data, std::size_t size, BlockRelease release)
        : data_(data, release), size_(size) {}

    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return !data_; }
    explicit operator bool() const { return static_cast<bool>(data_); }
    // Length of the mapping the block lives in, or 0 for heap memory.
    std::size_t mapped() const { return data_.get_deleter().mapped; }

  private:
    std::unique_ptr<std::uint8_t[], BlockRelease> data_;
    std::size_t size_ = 0;
};

}  // namespace base
