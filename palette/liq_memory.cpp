// SPDX-License-Identifier: GPL-3.0-or-later
#include "palette/liq_memory.hpp"

#include <algorithm>
#include <cstdlib>

namespace palette {

// Backs libimagequant's allocator with malloc and a static reserve, freed for one retry.
LiqMemory::LiqMemory(std::size_t pixels) {
    // 4,000,000 pixels reserve 16,000,000 bytes, between the limits of 1 and 64 MiB.
    const std::size_t bytes =
        std::clamp<std::size_t>(pixels * 4, std::size_t{1} << 20, std::size_t{64} << 20);
    g_reserve.store(std::malloc(bytes));
    g_refused.store(false);
}

LiqMemory::~LiqMemory() { std::free(g_reserve.exchange(nullptr)); }

void* LiqMemory::allocate(std::size_t size) {
    if (void* p = std::malloc(size)) return p;
    // The exchange hands the pointer to one thread only, so threads failing together cannot free
    // it twice.
    std::free(g_reserve.exchange(nullptr));
    if (void* p = std::malloc(size)) return p;
    g_refused.store(true);
    return nullptr;
}

void LiqMemory::release(void* p) { std::free(p); }

}  // namespace palette
