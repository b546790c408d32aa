// Owned blocks of raw memory for pictures and file copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

struct FreeDeleter {
    void operator()(void* p) const noexcept;
};

// A block of bytes from the C heap. Large blocks come from fresh pages of the
// system, so zero-filling them costs nothing until they are touched.
class MemoryBlock {
public:
    MemoryBlock() = default;

    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return !data_; }
    explicit operator bool() const { return static_cast<bool>(data_); }

    friend MemoryBlock allocate_block(std::size_t size, bool zeroed);

private:
    std::unique_ptr<std::uint8_t[], FreeDeleter> data_;
    std::size_t size_ = 0;
};

// Test and fuzzing harnesses may set a ceiling on single blocks so that huge
// declared sizes take the out-of-memory path quickly; the programs never set
// one. 0 means no ceiling.
void set_block_limit(std::size_t bytes);
std::size_t block_limit();

// A block of size bytes, zero-filled when asked; an empty block when size is 0
// or the memory is not there.
MemoryBlock allocate_block(std::size_t size, bool zeroed);
inline MemoryBlock allocate_zeroed(std::size_t size) { return allocate_block(size, true); }

}  // namespace platform
