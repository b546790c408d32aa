// SPDX-License-Identifier: GPL-3.0-or-later
// Memory blocks on Windows: small ones from the C heap, large ones straight
// from VirtualAlloc, which hands out zero-filled pages that cost nothing until
// they are touched.
#include "platform/memory.hpp"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace platform {

namespace {

std::size_t g_block_limit = 0;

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

void discard_front(base::MemoryBlock& block, std::size_t n) {
    if (block.empty() || block.mapped() == 0) return;
    const std::size_t whole = (n < block.size() ? n : block.size()) & ~(k_page - 1);
    if (whole == 0) return;
    // Decommitting gives the pages back; committing them again at once keeps
    // the range usable (it reads as zero) without taking memory until touched.
    if (::VirtualFree(block.data(), whole, MEM_DECOMMIT)) {
        ::VirtualAlloc(block.data(), whole, MEM_COMMIT, PAGE_READWRITE);
    }
}

void set_block_limit(std::size_t bytes) { g_block_limit = bytes; }
std::size_t block_limit() { return g_block_limit; }

base::MemoryBlock allocate_block(std::size_t size, bool zeroed) {
    if (size == 0 || (g_block_limit != 0 && size > g_block_limit)) return {};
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
