// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

#include "platform/posix/system_calls.hpp"

namespace platform {

namespace {

// Blocks from this size on are mapped; a picture or file copy of this size
// would otherwise take thousands of 4 KiB page faults, each about as dear as a
// pass over the page's pixels.
constexpr std::size_t k_map_from = std::size_t{8} << 20;
constexpr std::size_t k_huge_page = std::size_t{2} << 20;

// A fresh, zero-filled mapping of at least size bytes that starts on a huge
// page boundary and spans whole huge pages, with the advice to back it by
// huge pages (the kernel may ignore it). Returns nullptr when the system has
// no room; mapped receives the length to unmap.
void* map_huge(std::size_t size, std::size_t& mapped) {
    if (size > SIZE_MAX - 2 * k_huge_page) return nullptr;
    const std::size_t length = (size + k_huge_page - 1) & ~(k_huge_page - 1);
    // Map one huge page more than needed, then cut off the unaligned ends.
    void* raw = sys::map_anonymous(length + k_huge_page);
    if (!raw) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const auto aligned = (start + k_huge_page - 1) & ~std::uintptr_t{k_huge_page - 1};
    if (aligned > start) sys::unmap(raw, aligned - start);
    const std::size_t tail = (start + length + k_huge_page) - (aligned + length);
    if (tail > 0) sys::unmap(reinterpret_cast<void*>(aligned + length), tail);
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    mapped = length;
    return reinterpret_cast<void*>(aligned);
}

void release_block(void* p, std::size_t mapped) {
    if (mapped != 0) {
        sys::unmap(p, mapped);
    } else {
        sys::heap_free(p);
    }
}

}  // namespace

void discard_front(base::MemoryBlock& block, std::size_t n) {
    if (block.empty() || block.mapped() == 0) return;
    constexpr std::size_t k_page = 4096;
    const std::size_t whole = (n < block.size() ? n : block.size()) & ~(k_page - 1);
    if (whole > 0) ::madvise(block.data(), whole, MADV_DONTNEED);
}

base::MemoryBlock allocate_block(std::size_t size, bool zeroed) {
    if (size == 0 || (block_limit() != 0 && size > block_limit())) return {};
    std::size_t mapped = 0;
    void* p = size >= k_map_from ? map_huge(size, mapped) : nullptr;
    // A mapping is zero-filled already; the heap is the fallback.
    if (!p) p = sys::heap_allocate(size, zeroed);
    if (!p) return {};
    return base::MemoryBlock(static_cast<std::uint8_t*>(p), size,
                             base::BlockRelease{release_block, mapped});
}

}  // namespace platform
