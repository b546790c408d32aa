// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/command_line.hpp"

namespace platform {

// Copies the arguments after the program name; a null entry becomes an empty string.
std::vector<std::string> arguments(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i] ? argv[i] : "");
    return out;
}

}  // namespace platform
