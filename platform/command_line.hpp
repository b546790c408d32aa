// The command line as both programs see it.
//
// On Linux the shell has already split the line into argv. The argument count
// is the number of non-empty arguments after the program's name; the first
// argument is argv[1] even when it is empty (so `converter "" x.png` has one
// argument, an empty first argument, and fails to open it).
#pragma once

#include <string>

namespace platform {

int argument_count(int argc, char** argv);
std::string first_argument(int argc, char** argv);

}  // namespace platform
