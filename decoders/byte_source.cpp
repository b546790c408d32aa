// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoders/byte_source.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/memory.hpp"

namespace decoders {

// Serves a span of bytes through a position that read, seek and read_all never move past the
// span's size, so the subtraction here cannot wrap and the end shows as a short count.
std::size_t MemorySource::read(void* dst, std::size_t n) {
    const std::size_t take = std::min(n, data_.size() - position_);
    if (take > 0) std::memcpy(dst, data_.data() + position_, take);
    position_ += take;
    return take;
}

bool MemorySource::seek(std::uint64_t position) {
    // Clamped in 64 bits before the cast, so a huge position lands at the end instead of wrapping
    // where size_t is narrower.
    position_ = static_cast<std::size_t>(std::min<std::uint64_t>(position, data_.size()));
    return true;
}

// Memory never fails; a caller that asks anyway learns that the bytes ended.
base::Error MemorySource::read_error() const {
    return base::make_error(base::ErrorKind::io, "read error: the data ended");
}

base::Result<platform::FileData> MemorySource::read_all() {
    platform::FileData copy;
    // An empty source still asks for one byte, so that an empty block means a failed allocation;
    // its size is reported as 0.
    copy.block = platform::allocate_block(std::max<std::size_t>(data_.size(), 1), false);
    if (copy.block.empty()) {
        return base::make_error(base::ErrorKind::out_of_memory,
                                "not enough memory to read the file");
    }
    if (!data_.empty()) std::memcpy(copy.block.data(), data_.data(), data_.size());
    copy.size = data_.size();
    position_ = data_.size();
    return copy;
}

}  // namespace decoders
