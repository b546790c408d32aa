// SPDX-License-Identifier: GPL-3.0-or-later
// What each system's file implementation gives the buffered reader that all
// of them share (platform/input_file.cpp): the two calls on an open file
// descriptor that the buffering needs. For the implementations only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::descriptor {

// Closes the descriptor.
void close(int fd);

// Reads n bytes unless the file ends or a read fails first (failed is then
// set); returns how many were read.
std::size_t read(int fd, std::uint8_t* dst, std::size_t n, bool& failed);

}  // namespace platform::descriptor
