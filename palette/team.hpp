// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the palette library: the OpenMP team libimagequant runs on. A team
// is counted (how many threads the system lets us start) and started before
// any work, and one team works at a time, so that the OpenMP runtime never
// wants a thread it cannot start (it ends the process then).
#pragma once

#include <functional>

#include "base/result.hpp"

namespace palette {

// libimagequant sums colours per OpenMP thread in fixed slices, so the
// rounding of its averages follows the size of the team. A team of fixed size,
// whatever the machine or OMP_NUM_THREADS say, keeps the output the same
// everywhere (unless OMP_THREAD_LIMIT is set below it, or the system cannot
// start that many threads).
inline constexpr int k_threads = 8;

// Runs work for libimagequant on the reduction thread when there is one
// (ReductionThread), else here with a team of its own; one at a time either
// way. A std::bad_alloc thrown by the work reaches the caller.
base::Status with_team(const std::function<base::Status()>& work);

// The size of the calling thread's team: its band threads (threads of our
// own beside the OpenMP team, as many, which sleep between jobs) while it
// has a team, else the OpenMP runtime's size for it.
int team_threads();

// Runs fn(data) on `threads` threads (at most team_threads()) of the calling
// thread's team, the calling thread among them, and returns when all are
// done: on its band threads while it has a team, else on the OpenMP runtime's.
void run_on_team(void (*fn)(void*), void* data, int threads);

}  // namespace palette
