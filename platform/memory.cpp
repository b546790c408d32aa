// SPDX-License-Identifier: GPL-3.0-or-later
// What the memory services are on every system; where the blocks come from
// is each system's own (posix/memory.cpp, win32/memory.cpp).
#include "platform/memory.hpp"

#include <cstddef>
#include <string>

namespace platform {
namespace {

std::size_t g_block_limit = 0;

}  // namespace

void set_block_limit(std::size_t bytes) { g_block_limit = bytes; }
std::size_t block_limit() { return g_block_limit; }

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
