// SPDX-License-Identifier: GPL-3.0-or-later
// Memory blocks on Windows: small ones from the C heap, large ones straight
// from VirtualAlloc, which hands out zero-filled pages that cost nothing until
// they are touched.
#include "platform/memory.hpp"

#include <windows.h>

#include <cstdint>
#include <cstdlib>

namespace platform {

namespace {

// Blocks from this size on come from VirtualAlloc; below it the heap is
// cheaper.
constexpr std::size_t k_map_from = std::size_t{8} << 20;
constexpr std::size_t k_page = 4096;

void release_block(void* p, std::size_t mapped) {
    if (mapped != 0) {
        ::VirtualFree(p, 0, MEM_RELEASE);
    } else {
        std::free(p);
    }
}

}  // namespace

base::MemoryBlock allocate_block(std::size_t size, bool zeroed) {
    if (size == 0 || (block_limit() != 0 && size > block_limit())) return {};
    if (size >= k_map_from) {
        if (void* p = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)) {
            const std::size_t mapped = (size + k_page - 1) & ~(k_page - 1);
            return base::MemoryBlock(static_cast<std::uint8_t*>(p), size,
                                     base::BlockRelease{release_block, mapped});
        }
    }
    // The heap is the fallback when the system has no such block at hand.
    void* p = zeroed ? std::calloc(size, 1) : std::malloc(size);
    if (!p) return {};
    return base::MemoryBlock(static_cast<std::uint8_t*>(p), size,
                             base::BlockRelease{release_block, 0});
}

}  // namespace platform
