// SPDX-License-Identifier: GPL-3.0-or-later
// Blocks of raw memory from the system, for pictures and file copies.
#pragma once

#include <cstddef>

#include "base/bitmap.hpp"
#include "base/memory_block.hpp"
#include "base/result.hpp"

namespace platform {

// A block of size bytes, zero-filled when asked; an empty block when size is 0
// or the memory is not there. Small blocks come from the C heap; blocks of
// many megabytes are mapped straight from the system on huge-page boundaries,
// so they are zero-filled for free and cost one page fault per 2 MiB, not per
// 4 KiB, when first touched.
base::MemoryBlock allocate_block(std::size_t size, bool zeroed);
inline base::MemoryBlock allocate_zeroed(std::size_t size) { return allocate_block(size, true); }

// A zero-filled top-down bitmap with the default stride. Fails with too_large
// for sizes outside 1..k_max_dimension and out_of_memory when the block cannot
// be had.
base::Result<base::Bitmap> create_bitmap(int width, int height, base::PixelFormat format);

// Test and fuzzing harnesses may set a ceiling on single blocks so that huge
// declared sizes take the out-of-memory path quickly; the programs never set
// one. 0 means no ceiling.
void set_block_limit(std::size_t bytes);
std::size_t block_limit();

}  // namespace platform
