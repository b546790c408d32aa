// SPDX-License-Identifier: GPL-3.0-or-later
// The command line as the programs see it: the arguments as UTF-8 strings,
// and the options every program knows.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The arguments after the program's name, in order, as UTF-8 strings. On
// Linux the shell has already split the line into argv; an empty argument
// stays an empty string.
std::vector<std::string> arguments(int argc, char** argv);

// The version of the programs, as the build names it ("1.0.0").
inline constexpr const char* k_version = KPAL_VERSION;

// Whether "/?" asks for the help, as it does of Windows programs; elsewhere
// it is a file name.
#if defined(_WIN32)
inline constexpr bool k_slash_help = true;
#else
inline constexpr bool k_slash_help = false;
#endif

// What the options of a command line ask for. The programs know only
// "--help" and "--version"; "--" ends the options, and whatever follows it
// is a file name even when it is "--help". Every other argument, one that
// starts with a dash included, is a file name as it stands.
struct CommandLine {
    bool help = false;
    bool version = false;
    std::vector<std::string> files;  // the other arguments, in order
};

inline CommandLine scan_options(const std::vector<std::string>& args) {
    CommandLine line;
    bool options_ended = false;
    for (const std::string& a : args) {
        if (!options_ended && a == "--") {
            options_ended = true;
        } else if (!options_ended && a == "--help") {
            line.help = true;
        } else if (!options_ended && a == "--version") {
            line.version = true;
        } else {
            line.files.push_back(a);
        }
    }
    return line;
}

}  // namespace platform
