// SPDX-License-Identifier: GPL-3.0-or-later
// Standard input and output as byte streams, for programs that take "-" as a
// file name: read whole, or written to, in binary mode on every system.
#pragma once

#include <cstddef>
#include <string>

#include "base/result.hpp"
#include "platform/file.hpp"

namespace platform {

// The name the programs give "-" in their lines.
inline constexpr const char* k_standard_input_name = "standard input";
inline constexpr const char* k_standard_output_name = "standard output";

// Everything standard input holds, up to its end. Fails on a read error,
// more than k_max_file_size bytes, or when the memory is not there.
base::Result<FileData> read_standard_input();

// Writes all n bytes to standard output, carrying on after interrupted calls
// and short writes; fails with the system's reason.
base::Status write_standard_output(const void* data, std::size_t n);

// Creates the folder and any folder above it that is missing; a folder that
// is there already is fine. The reason of a failure is the system's (or "is
// not a folder"); the caller says what could not be made.
base::Status make_folders(const std::string& path);

}  // namespace platform
