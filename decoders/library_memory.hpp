// SPDX-License-Identifier: GPL-3.0-or-later
// Memory for the C libraries the decoders drive (libpng, libjpeg), taken from
// the platform's blocks like every other allocation, so that it fails, and is
// tested failing, the same way.
#pragma once

#include <cstddef>

namespace decoders::library_memory {

// size bytes aligned for any object and for vector loads (64 bytes), or
// nullptr when the memory is not there; give it back with release.
void* allocate(std::size_t size);
// Gives back what allocate returned; nullptr does nothing.
void release(void* p);

}  // namespace decoders::library_memory
