#include <cstdio>
#include <new>

#include "converter/conversion.hpp"

int main(int argc, char** argv) {
    try {
        return converter::run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("converter: out of memory\n", stderr);
        return converter::k_exit_failed;
    }
}
