// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the palette library: work on a picture shared among the threads of
// the calling thread's team, band by band.
#pragma once

#include <algorithm>
#include <atomic>
#include <new>

#include "palette/mapping.hpp"
#include "palette/palette.hpp"
#include "palette/team.hpp"

namespace palette {

// A picture is worked on in bands of this many rows, each on a thread of the
// team. Bands do not follow the number of threads: the output is the same
// with any.
inline constexpr int k_band_rows = 256;

inline int band_count(Pixels pixels, int band_rows = k_band_rows) {
    return (pixels.height + band_rows - 1) / band_rows;
}

// Runs a band's work for every band of the picture (`band_rows` rows each,
// k_band_rows unless given) on the threads of the calling thread's team, each thread with a worker
// of its own (make_worker() gives one: a callable taking the band's rows), each band once, in no
// fixed order. A thread that cannot make its worker for want of memory takes no band; false when
// some band was left undone so.
template <typename MakeWorker>
bool for_each_band(Pixels pixels, MakeWorker make_worker, int band_rows = k_band_rows) {
    struct Shared {
        MakeWorker* make;
        int height;
        int band_rows;
        int bands;
        std::atomic<int> next{0};
        std::atomic<int> done{0};
    };
    const int bands = band_count(pixels, band_rows);
    Shared shared{&make_worker, pixels.height, band_rows, bands};
    auto run = [](void* data) {
        Shared& s = *static_cast<Shared*>(data);
        try {
            auto worker = (*s.make)();
            for (int band = s.next++; band < s.bands; band = s.next++) {
                const int first = band * s.band_rows;
                worker(Rows{first, std::min(s.height, first + s.band_rows)});
                ++s.done;
            }
        } catch (const std::bad_alloc&) {
            // this thread's band, if it had one, stays undone
        }
    };
    run_on_team(run, &shared, std::clamp(team_threads(), 1, bands));
    return shared.done.load() == bands;
}

}  // namespace palette
