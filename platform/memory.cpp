#include "platform/memory.hpp"

#include <sys/mman.h>

#include <cstdlib>

namespace platform {

namespace {
std::size_t g_block_limit = 0;
}

void FreeDeleter::operator()(void* p) const noexcept { std::free(p); }

void set_block_limit(std::size_t bytes) { g_block_limit = bytes; }
std::size_t block_limit() { return g_block_limit; }

MemoryBlock allocate_block(std::size_t size, bool zeroed) {
    MemoryBlock block;
    if (size == 0 || (g_block_limit != 0 && size > g_block_limit)) return block;
    void* p = zeroed ? std::calloc(size, 1) : std::malloc(size);
    if (!p) return block;
    // Pictures of many megabytes are walked front to back; huge pages cut the
    // cost of first touching them. Advice only: the kernel may ignore it.
    constexpr std::size_t k_huge = std::size_t{8} << 20;
    if (size >= k_huge) {
        const auto page = reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{0x1FFFFF};
        const auto end = reinterpret_cast<std::uintptr_t>(p) + size;
        if (page + (std::size_t{2} << 20) < end) {
            madvise(reinterpret_cast<void*>(page + (std::size_t{2} << 20)),
                    (end - page - (std::size_t{2} << 20)) & ~std::uintptr_t{0x1FFFFF}, MADV_HUGEPAGE);
        }
    }
    block.data_.reset(static_cast<std::uint8_t*>(p));
    block.size_ = size;
    return block;
}

}  // namespace platform
