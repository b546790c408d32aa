// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoders/library_memory.hpp"

#include <cstdint>
#include <new>
#include <utility>

#include "base/memory_block.hpp"
#include "platform/memory.hpp"

namespace decoders::library_memory {
namespace {

// Each block starts with its own owner: the libraries hand back a bare
// pointer, and the owner in front of it says how the block goes back.
struct Header {
    base::MemoryBlock block;
};

constexpr std::size_t k_alignment = 64;
constexpr std::size_t k_header_size =
    (sizeof(Header) + k_alignment - 1) / k_alignment * k_alignment;
static_assert(alignof(Header) <= k_alignment);

}  // namespace

void* allocate(std::size_t size) {
    // Room for the owner and for moving the start up to the next boundary.
    const std::size_t extra = k_header_size + k_alignment;
    if (size > SIZE_MAX - extra) return nullptr;
    base::MemoryBlock block = platform::allocate_block(size + extra, false);
    if (!block) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(block.data());
    const std::uintptr_t user =
        (start + k_header_size + k_alignment - 1) & ~std::uintptr_t{k_alignment - 1};
    auto* header = reinterpret_cast<Header*>(user - k_header_size);
    new (header) Header{std::move(block)};
    return reinterpret_cast<void*>(user);
}

void release(void* p) {
    if (!p) return;
    auto* header = reinterpret_cast<Header*>(static_cast<std::uint8_t*>(p) - k_header_size);
    // The owner leaves the block before the block goes.
    const base::MemoryBlock block = std::move(header->block);
    header->~Header();
}

}  // namespace decoders::library_memory
