// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/memory.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace platform {

namespace {

std::size_t g_block_limit = 0;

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
    void* raw = ::mmap(nullptr, length + k_huge_page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const auto aligned = (start + k_huge_page - 1) & ~std::uintptr_t{k_huge_page - 1};
    if (aligned > start) ::munmap(raw, aligned - start);
    const std::size_t tail = (start + length + k_huge_page) - (aligned + length);
    if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    mapped = length;
    return reinterpret_cast<void*>(aligned);
}

void release_block(void* p, std::size_t mapped) {
    if (mapped != 0) {
        ::munmap(p, mapped);
    } else {
        std::free(p);
    }
}

}  // namespace

void discard_front(base::MemoryBlock& block, std::size_t n) {
    if (block.empty() || block.mapped() == 0) return;
    constexpr std::size_t k_page = 4096;
    const std::size_t whole = (n < block.size() ? n : block.size()) & ~(k_page - 1);
    if (whole > 0) ::madvise(block.data(), whole, MADV_DONTNEED);
}

void set_block_limit(std::size_t bytes) { g_block_limit = bytes; }
std::size_t block_limit() { return g_block_limit; }

base::MemoryBlock allocate_block(std::size_t size, bool zeroed) {
    if (size == 0 || (g_block_limit != 0 && size > g_block_limit)) return {};
    std::size_t mapped = 0;
    void* p = size >= k_map_from ? map_huge(size, mapped) : nullptr;
    // A mapping is zero-filled already; the heap is the fallback.
    if (!p) p = zeroed ? std::calloc(size, 1) : std::malloc(size);
    if (!p) return {};
    return base::MemoryBlock(static_cast<std::uint8_t*>(p), size,
                             base::BlockRelease{release_block, mapped});
}

base::Result<base::Bitmap> create_bitmap(int width, int height, base::PixelFormat format) {
    auto size = base::Bitmap::block_size(width, height, format);
    if (!size) return size.error();
    base::MemoryBlock block = allocate_zeroed(size.value());
    if (!block) {
        return base::make_error(base::ErrorKind::out_of_memory,
                                "not enough memory for a " + std::to_string(width) + " x " +
                                    std::to_string(height) + " picture");
    }
    std::uint8_t* row0 = block.data();
    const auto stride = static_cast<std::ptrdiff_t>(base::default_stride(width, format));
    return base::Bitmap::adopt(std::move(block), row0, stride, width, height, format);
}

}  // namespace platform
