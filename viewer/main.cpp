#include <cstdio>
#include <new>

#include "viewer/viewer.hpp"

int main(int argc, char** argv) {
    try {
        return viewer::run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("viewer: out of memory\n", stderr);
        return viewer::k_exit_failed;
    }
}
