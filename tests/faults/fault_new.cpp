// SPDX-License-Identifier: GPL-3.0-or-later
// The C++ allocations of a test program among the calls that fault_calls.cpp
// fails: linked into a program beside kpal_fault_calls, every operator new
// counts as an allocation ("alloc") and, when its turn comes, fails as the
// system's would (std::bad_alloc, or nullptr for the nothrow forms). For
// programs whose memory comes from new rather than platform::allocate_block.
#include <cstdlib>
#include <new>

#include "tests/faults/fault_calls.hpp"

namespace {

// Set while the fault layer itself runs, which allocates when it starts.
thread_local bool t_in_fault_layer = false;

void* allocate(std::size_t size) noexcept {
    if (!t_in_fault_layer) {
        t_in_fault_layer = true;
        const bool fails = faults::take_turn(faults::Call::alloc) > 0;
        t_in_fault_layer = false;
        if (fails) return nullptr;
    }
    return std::malloc(size > 0 ? size : 1);
}

void* allocate_or_throw(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
