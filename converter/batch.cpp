// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter/batch.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "converter/job.hpp"
#include "converter/memory_budget.hpp"
#include "converter/progress.hpp"
#include "palette/palette.hpp"
#include "platform/interrupt.hpp"

namespace converter {
namespace {

// Enough to keep the disks busy; each worker's output is among the
// temporaries that an interruption removes, of which there is a fixed table.
constexpr std::size_t k_max_workers = 32;
static_assert(k_max_workers <= platform::k_max_temporaries);

// One file among others; running out of memory fails this file alone. Its
// line then is the one made for it before the run, since making another
// takes memory too.
FileResult convert_one(const std::string& input, MemoryBudget& budget, const Plan& plan) {
    try {
        if (input.empty()) return failure(input, "empty file name");
        Charge charge(budget);
        std::error_code error;
        if (input != k_standard_stream) {
            const std::uintmax_t file_size = std::filesystem::file_size(input, error);
            if (!error) charge.set(file_size);
        }
        ProgressLine::stage(input, "decoding");
        return convert_file(input, charge, plan);
    } catch (const std::bad_alloc&) {
        FileResult result;  // allocates nothing
        result.for_want_of_room = true;
        return result;
    }
}

// "converter: NAME: W x H, N colours, B bytes\n" for --verbose.
std::string written_line(const Written& w) {
    return line_for(w.name, "written, " + std::to_string(w.width) + " x " +
                                std::to_string(w.height) + ", " + std::to_string(w.colours) +
                                " colours, " + std::to_string(w.bytes) + " bytes");
}

// Writes what became of a file: its warnings (not with --quiet), its lines,
// with --verbose a line for each file written; `out_of_memory` is its line
// for a failure without lines of its own.
void report(const FileResult& result, const std::string& out_of_memory, const Options& options) {
    if (result.outcome == Outcome::failed && result.lines.empty()) {
        ProgressLine::say(out_of_memory);
    }
    if (!options.quiet) {
        for (const std::string& line : result.warnings) ProgressLine::say(line);
    }
    for (const std::string& line : result.lines) {
        if (!options.quiet || result.outcome != Outcome::skipped) ProgressLine::say(line);
    }
    if (options.verbose) {
        for (const Written& w : result.written) ProgressLine::say(written_line(w));
    }
    ProgressLine::file_done();
}

// Starts up to `wanted` threads that each run `work`; fewer when the system
// cannot start more (none at all is possible: the caller works too). The
// threads are joined when the returned list goes.
template <class Work>
std::vector<std::jthread> start_workers(std::size_t wanted, const Work& work) {
    std::vector<std::jthread> pool;
    try {
        pool.reserve(wanted);
        for (std::size_t w = 0; w < wanted; ++w) pool.emplace_back(work);
    } catch (const std::system_error&) {
        // no more threads now
    } catch (const std::bad_alloc&) {
    }
    return pool;
}

// The run's shared state: the files, their results and the workers at work.
// A decoder may allocate its picture before the budget learns its size, so
// pictures decoded side by side can still run out of memory, and files open
// side by side can use up the descriptors. Such a file is converted once
// more at the end, alone, as if named alone; and the worker that met the
// shortage stops (unless it is the last), so that fewer conversions share
// what there is.
//
// The lines of the files go out in the order of the files, whichever worker
// is done first: each file's as soon as every earlier file's are out. A file
// converted again at the end holds back the lines of those after it.
struct Batch {
    Batch(const std::vector<std::string>& f, const Plan& p, std::size_t workers)
        : files(f),
          plan(p),
          results(f.size()),
          done(f.size(), 0),
          working(workers),
          alone(workers <= 1) {
        memory_lines.reserve(files.size());
        for (const std::string& file : files)
            memory_lines.push_back(line_for(file, "out of memory"));
    }

    // One worker: files in turn until none is left, or it retires.
    void work() {
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
            results[i] = convert_one(files[i], budget, plan);
            if (alone || !results[i].for_want_of_room) {
                finished(i);
            } else if (retire()) {
                return;
            }
        }
    }
    // File i's result is final: the lines of every file that has all before
    // it out go out now.
    void finished(std::size_t i) {
        const std::lock_guard<std::mutex> lock(reporting);
        done[i] = 1;
        for (; reported < files.size() && done[reported]; ++reported)
            report(results[reported], memory_lines[reported], plan.options);
    }
    bool retire() {
        std::size_t n = working.load();
        while (n > 1 && !working.compare_exchange_weak(n, n - 1)) {
        }
        return n > 1;
    }
    // The files that failed for want of room, again, one at a time.
    void again_alone() {
        for (std::size_t i = 0; i < files.size() && !alone; ++i) {
            if (!results[i].for_want_of_room) continue;
            results[i] = convert_one(files[i], budget, plan);
            finished(i);
        }
    }

    const std::vector<std::string>& files;
    const Plan& plan;
    MemoryBudget budget;
    std::vector<FileResult> results;
    std::vector<std::string> memory_lines;
    std::vector<char> done;  // under `reporting`
    std::mutex reporting;
    std::size_t reported = 0;  // the files whose lines are out, under `reporting`
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> working;
    const bool alone;
};

}  // namespace

std::vector<FileResult> convert_all(const std::vector<std::string>& files, const Plan& plan) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t workers = std::min({cores, files.size(), k_max_workers});
    Batch batch(files, plan, workers);
    {
        // Colour reductions start their threads before anything else runs.
        std::optional<palette::ReductionThread> reductions;
        if (plan.options.colours && !batch.alone) reductions.emplace();
        // The calling thread is one of the workers.
        const auto work = [&batch] { batch.work(); };
        const std::vector<std::jthread> pool = start_workers(workers - 1, work);
        batch.working -= workers - 1 - pool.size();
        batch.work();
    }  // joined here
    batch.again_alone();
    return std::move(batch.results);
}

}  // namespace converter
