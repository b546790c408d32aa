// Owned blocks of raw memory for pictures and file copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

// Gives a block back: to the C heap, or to the system when it was mapped
// (mapped is then the length of the mapping).
struct BlockDeleter {
    std::size_t mapped = 0;
    void operator()(void* p) const noexcept;
};

// A block of bytes. Small blocks come from the C heap; blocks of many
// megabytes are mapped straight from the system on huge-page boundaries, so
// they are zero-filled for free and cost one page fault per 2 MiB, not per
// 4 KiB, when first touched.
class MemoryBlock {
public:
    MemoryBlock() = default;

    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return !data_; }
    explicit operator bool() const { return static_cast<bool>(data_); }

    // Says that the first n bytes will not be read again. A mapped block
    // gives the whole pages among them back to the system, so that a copy
    // read front to back need not be held whole; they read as zero after.
    // Does nothing for a block from the C heap.
    void discard_front(std::size_t n);

    friend MemoryBlock allocate_block(std::size_t size, bool zeroed);

private:
    std::unique_ptr<std::uint8_t[], BlockDeleter> data_;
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
