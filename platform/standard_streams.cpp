// SPDX-License-Identifier: GPL-3.0-or-later
// Standard input read whole and standard output written whole, the same on
// every system through each system's descriptor calls.
#include <algorithm>
#include <cstring>

#include "base/limits.hpp"
#include "platform/file.hpp"
#include "platform/file_descriptor.hpp"

namespace platform {
namespace {

constexpr std::size_t k_first_block = std::size_t{64} << 10;

// The block twice as large (at most k_max_file_size), holding the first
// `used` bytes of `block`; an empty block when the memory is not there.
base::MemoryBlock grown(const base::MemoryBlock& block, std::size_t used) {
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(base::k_max_file_size, used * 2));
    base::MemoryBlock bigger = allocate_block(std::max(size, k_first_block), false);
    if (bigger && used > 0) std::memcpy(bigger.data(), block.data(), used);
    return bigger;
}

}  // namespace

base::Result<FileData> read_standard_input() {
    FileData data;
    std::size_t room = 0;
    for (;;) {
        if (data.size == room) {
            if (room >= base::k_max_file_size)
                return base::make_error(base::ErrorKind::too_large, "file too large");
            data.block = grown(data.block, data.size);
            if (!data.block)
                return base::make_error(base::ErrorKind::out_of_memory,
                                        "not enough memory to read standard input");
            room = data.block.size();
        }
        int error = 0;
        const std::size_t got = descriptor::read(
            descriptor::k_standard_input, data.block.data() + data.size, room - data.size, error);
        data.size += got;
        if (error != 0)
            return base::make_error(base::ErrorKind::io,
                                    "read error: " + descriptor::error_text(error));
        if (data.size < room) return data;  // the end
    }
}

base::Status write_standard_output(std::span<const std::uint8_t> bytes) {
    const int error = descriptor::write(descriptor::k_standard_output, bytes.data(), bytes.size());
    if (error != 0)
        return base::make_error(base::ErrorKind::io, "cannot write to standard output: " +
                                                         descriptor::error_text(error));
    return {};
}

}  // namespace platform
