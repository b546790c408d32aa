// SPDX-License-Identifier: GPL-3.0-or-later
// The part of standard input's reading that is the same on every system: a
// block that doubles as the bytes come.
#include <algorithm>
#include <cstring>

#include "base/limits.hpp"
#include "platform/file.hpp"
#include "platform/memory.hpp"
#include "platform/standard_streams.hpp"

namespace platform {

// Each system's read of up to n bytes: how many, 0 at the end, -1 on an
// error (its reason in reason).
long read_standard_input_some(void* dst, std::size_t n, std::string& reason);

base::Result<FileData> read_standard_input() {
    using base::ErrorKind;
    using base::make_error;
    FileData data;
    std::size_t capacity = 0;
    for (;;) {
        if (data.size == capacity) {
            if (capacity >= base::k_max_file_size)
                return make_error(ErrorKind::too_large, "standard input holds too much");
            const std::size_t grown = std::max<std::size_t>(capacity * 2, 64 * 1024);
            base::MemoryBlock block = allocate_block(grown, false);
            if (block.data() == nullptr)
                return make_error(ErrorKind::out_of_memory, "not enough memory for standard input");
            if (data.size > 0) std::memcpy(block.data(), data.block.data(), data.size);
            data.block = std::move(block);
            capacity = grown;
        }
        std::string reason;
        const long got =
            read_standard_input_some(data.block.data() + data.size, capacity - data.size, reason);
        if (got < 0) return make_error(ErrorKind::io, "read error: " + reason);
        if (got == 0) return data;
        data.size += static_cast<std::size_t>(got);
    }
}

base::Status write_standard_output(std::span<const std::uint8_t> bytes) {
    return write_standard_output(bytes.data(), bytes.size());
}

}  // namespace platform
