// SPDX-License-Identifier: GPL-3.0-or-later
// Where an export goes: a file that appears only once it is complete, or
// standard output for the name "-".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/file.hpp"

namespace exporter {

class Destination {
  public:
    static base::Result<Destination> open(const std::string& path);

    void write(const void* data, std::size_t n);
    // The file takes its name; on standard output, the first failed write's
    // error, if any.
    base::Status commit();

  private:
    std::optional<platform::OutputFile> file_;
    base::Status failure_;
};

// The name a line gives an output or an input: "-" is standard output or input.
std::string shown_output(const std::string& path);
std::string shown_input(const std::string& path);

}  // namespace exporter
