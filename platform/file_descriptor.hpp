// SPDX-License-Identifier: GPL-3.0-or-later
// What each system's file implementation gives the buffered reader that all
// of them share (platform/input_file.cpp): the calls on an open file
// descriptor that the buffering needs. For the implementations only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::descriptor {

// Closes the descriptor.
void close(int fd);

// Reads n bytes unless the file ends or a read fails first (error then
// receives the system's code of the failure); returns how many were read.
std::size_t read(int fd, std::uint8_t* dst, std::size_t n, int& error);

// Writes all n bytes unless a write fails; returns 0 or the system's code of
// the failure. Interrupted and short writes are carried on.
int write(int fd, const std::uint8_t* src, std::size_t n);

// The descriptors of standard input and standard output.
inline constexpr int k_standard_input = 0;
inline constexpr int k_standard_output = 1;

// The system's text for such a code.
std::string error_text(int error);

}  // namespace platform::descriptor
