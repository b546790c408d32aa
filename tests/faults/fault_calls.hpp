// SPDX-License-Identifier: GPL-3.0-or-later
// Fault injection beneath the platform layer, for tests only.
//
// fault_calls.cpp is a second implementation of platform/posix/system_calls.hpp
// (the descriptor calls beneath InputFile, OutputFile and read_file, the
// look-ups and listings beneath the file identities of file_identity.hpp, and
// the allocations beneath platform::allocate_block) that does what the system
// does except for one chosen call, which fails with a chosen errno or, for a
// read or write, moves fewer bytes than asked. A program or test gets it by
// linking the object library kpal_fault_calls, whose definitions then take
// the place of kpal_system_calls':
//
//     target_link_libraries(my_test PRIVATE kpal_fault_calls ...)
//
// and chooses the fault either in the test (faults::inject below) or, for a
// program started by a test, in the environment before it starts:
//
//     KPAL_FAULT=write:17:ENOSPC   the 17th write fails with ENOSPC
//     KPAL_FAULT=read:3:short      the 3rd read returns fewer bytes than asked
//     KPAL_FAULT=fsync:*:EINTR     every other fsync is interrupted
//     KPAL_FAULT=thread:2:EAGAIN   the 2nd thread start fails
//     KPAL_FAULT_FIRED=PATH        this file is created when the fault fires,
//                                  so a test can tell a run the fault missed
//     KPAL_FAULT_NAMED=1           files without a name (O_TMPFILE) are refused,
//                                  as on file systems that have none, so the
//                                  outputs take the named temporary
//
// Calls are counted from the start of the program (or from inject), over all
// threads. The call names are those of Call.
#pragma once

#include <optional>
#include <string_view>

namespace faults {

enum class Call {
    open,
    read,
    write,
    fstat,
    lseek,
    fsync,
    close,
    linkat,
    rename,
    unlink,
    stat,     // a name looked up
    opendir,  // a folder opened to list it
    readdir,  // an entry of the folder read (a failure ends the listing with an error)
    mkdir,    // a folder made
    alloc,
    thread,  // a thread start (pthread_create), but for the OpenMP runtime's own
};

inline constexpr int k_short = 0;  // as the error: a read or write moves fewer bytes

// The nth call of that kind from now on (1 for the next) fails with error,
// or is short; nth 0 means every other call (the 1st, 3rd, 5th...). Replaces
// any earlier fault and sets every count to 0.
void inject(Call call, long nth, int error);
// No fault any more; the counts go on.
void clear();
// How many calls of that kind were made since the last inject (or the start).
long count(Call call);
// True once the fault chosen last has fired.
bool fired();
// Counts a call of that kind made by other code of a test program, such as
// its own allocator (fault_new.cpp): the error it is to fail with, k_short,
// or -1 when it is to run as it would.
int take_turn(Call call);
// Refuses files without a name (O_TMPFILE), as KPAL_FAULT_NAMED does.
void refuse_unnamed_files(bool refuse);

std::string_view name_of(Call call);
std::optional<Call> call_named(std::string_view name);

}  // namespace faults
