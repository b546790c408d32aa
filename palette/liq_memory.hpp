// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the palette library: libimagequant's memory. libimagequant does not
// check every allocation it makes, and one it does not check may fail where
// memory is short: a reduction holds a reserve, given back at the first
// failure so that the allocation can be made after all and libimagequant can
// finish on it. Only when an allocation fails even then does libimagequant
// see a failure, and the reduction fails whatever libimagequant says (it may
// have done without something and chosen other colours). One reduction runs
// at a time (with_team), its team's threads allocating too.
#pragma once

#include <atomic>
#include <cstddef>

namespace palette {

class LiqMemory {
  public:
    // The reserve for a picture of this many pixels: libimagequant's maps of
    // a picture take a few bytes a pixel.
    explicit LiqMemory(std::size_t pixels);
    ~LiqMemory();
    LiqMemory(const LiqMemory&) = delete;
    LiqMemory& operator=(const LiqMemory&) = delete;

    bool reserved() const { return g_reserve.load() != nullptr; }
    // True when libimagequant was refused memory.
    static bool refused() { return g_refused.load(); }

    // libimagequant's allocator (liq_attr_create_with_allocator).
    static void* allocate(std::size_t size);
    static void release(void* p);

  private:
    static inline std::atomic<void*> g_reserve{nullptr};
    static inline std::atomic<bool> g_refused{false};
};

}  // namespace palette
