#include "platform/command_line.hpp"

namespace platform {

int argument_count(int argc, char** argv) {
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && argv[i][0] != '\0') ++count;
    }
    return count;
}

std::string first_argument(int argc, char** argv) {
    if (argc < 2 || !argv[1]) return {};
    return argv[1];
}

}  // namespace platform
