// SPDX-License-Identifier: GPL-3.0-or-later
#include "palette/team.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "palette/palette.hpp"

// The OpenMP runtime's calls, in the runtime libimagequant is built with
// (GCC's libgomp on Debian). Declared here rather than through a compiler's
// <omp.h>, so that any compiler builds this file and links the same runtime.
extern "C" {
int omp_get_max_threads(void);
void omp_set_num_threads(int threads);
int omp_get_dynamic(void);
void omp_set_dynamic(int dynamic);
int omp_pause_resource_all(int kind);  // kind 1: omp_pause_soft
// What "#pragma omp parallel num_threads(n)" compiles to.
void GOMP_parallel(void (*fn)(void*), void* data, unsigned threads, unsigned flags);
}

namespace palette {
namespace {

// How many threads the system lets this process start beside the caller
// right now, up to `wanted`: that many are started, all live at once, and end
// again. Threads of the default stack size, which the OpenMP runtime's are too.
int startable_threads(int wanted) {
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    std::vector<std::thread> started;
    try {
        started.reserve(static_cast<std::size_t>(wanted));
        for (int i = 0; i < wanted; ++i) {
            started.emplace_back([&] {
                std::unique_lock<std::mutex> lock(mutex);
                released.wait(lock, [&] { return go; });
            });
        }
    } catch (const std::system_error&) {
        // no more threads now: the team is smaller
    } catch (const std::bad_alloc&) {
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    released.notify_all();
    for (std::thread& t : started) t.join();
    return static_cast<int>(started.size());
}

void no_work(void*) {}

// One team at a time: no other team's threads take the room of a team's
// threads between their count and their start.
std::mutex g_one_team;

// Threads of our own for the library's own work in bands. They sleep
// between jobs: libgomp's threads spin for some milliseconds after each
// parallel step before they sleep, and the many short steps of a reduction
// with a little work of one thread between them would keep them spinning,
// which costs processor time for nothing.
class BandThreads {
  public:
    // Up to `threads` - 1 threads beside the caller; fewer when the system
    // starts no more.
    explicit BandThreads(int threads) {
        try {
            for (int i = 1; i < threads; ++i) started_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            // fewer threads
        } catch (const std::bad_alloc&) {
        }
    }
    ~BandThreads() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : started_) t.join();
    }
    BandThreads(const BandThreads&) = delete;
    BandThreads& operator=(const BandThreads&) = delete;

    int size() const { return 1 + static_cast<int>(started_.size()); }

    // fn(data) on `threads` threads (at most size()), the caller among them.
    void run(void (*fn)(void*), void* data, int threads) {
        std::unique_lock<std::mutex> lock(mutex_);
        fn_ = fn;
        data_ = data;
        open_ = std::clamp(threads - 1, 0, size() - 1);
        busy_ = open_;
        ++job_;
        lock.unlock();
        wake_.notify_all();
        fn(data);
        lock.lock();
        finished_.wait(lock, [&] { return busy_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    void (*fn_)(void*) = nullptr;
    void* data_ = nullptr;
    int open_ = 0;  // places left in the current job
    int busy_ = 0;  // threads of the current job not done yet
    std::uint64_t job_ = 0;
    bool stop_ = false;
    std::vector<std::thread> started_;

    void serve() {
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return stop_ || (job_ != seen && open_ > 0); });
            if (stop_) return;
            seen = job_;
            --open_;
            lock.unlock();
            fn_(data_);
            lock.lock();
            if (--busy_ == 0) finished_.notify_all();
        }
    }
};

// The band threads of the calling thread's team, while it has one.
thread_local BandThreads* t_band_threads = nullptr;

// The OpenMP team libimagequant runs with, for the calling thread, for as
// long as the object lives; the earlier settings come back afterwards. The
// OpenMP runtime ends the process when it cannot start a thread, so the team
// is only as large as the system lets us start twice over (k_threads unless
// it is short of memory or threads), which leaves room for what other
// threads allocate meanwhile, and it is started here, at once:
// libimagequant's parallel loops then reuse its threads and start none of
// their own. At the end the threads are ended, so that no idle team holds
// their stacks.
class ThreadTeam {
  public:
    ThreadTeam() : lock_(g_one_team), threads_(omp_get_max_threads()), dynamic_(omp_get_dynamic()) {
        omp_set_dynamic(0);
        const int spare = startable_threads(2 * (k_threads - 1));
        const int size = 1 + std::max(0, spare - (k_threads - 1));
        omp_set_num_threads(size);
        GOMP_parallel(no_work, nullptr, static_cast<unsigned>(size), 0);
        bands_.emplace(size);
        t_band_threads = &*bands_;
    }
    ~ThreadTeam() {
        t_band_threads = nullptr;
        bands_.reset();
        omp_pause_resource_all(1);
        omp_set_num_threads(threads_);
        omp_set_dynamic(dynamic_);
    }
    ThreadTeam(const ThreadTeam&) = delete;
    ThreadTeam& operator=(const ThreadTeam&) = delete;

  private:
    std::lock_guard<std::mutex> lock_;
    int threads_;
    int dynamic_;
    std::optional<BandThreads> bands_;
};

// Work handed to the reduction thread.
struct Job {
    const std::function<base::Status()>* work;
    base::Status answer;
    bool out_of_memory = false;  // the answer could not be made
    bool done = false;
};

}  // namespace

// The reduction thread and the one job it may hold.
struct ReductionThread::State {
    std::mutex mutex;
    std::condition_variable changed;
    Job* job = nullptr;
    bool team_started = false;
    bool stop = false;
    std::thread thread;

    void serve() {
        const ThreadTeam team;
        std::unique_lock<std::mutex> lock(mutex);
        team_started = true;
        changed.notify_all();
        while (true) {
            changed.wait(lock, [&] { return stop || (job && !job->done); });
            if (stop) return;
            Job& current = *job;
            lock.unlock();
            try {
                current.answer = (*current.work)();
            } catch (const std::bad_alloc&) {
                current.out_of_memory = true;
            }
            lock.lock();
            current.done = true;
            changed.notify_all();
        }
    }

    base::Status run(const std::function<base::Status()>& work) {
        Job mine{&work, {}, false, false};
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return job == nullptr; });
        job = &mine;
        changed.notify_all();
        changed.wait(lock, [&] { return mine.done; });
        job = nullptr;
        changed.notify_all();
        lock.unlock();
        if (mine.out_of_memory) throw std::bad_alloc();
        return std::move(mine.answer);
    }
};

namespace {

std::atomic<ReductionThread::State*> g_reduction_thread{nullptr};

}  // namespace

base::Status with_team(const std::function<base::Status()>& work) {
    if (ReductionThread::State* service = g_reduction_thread.load()) return service->run(work);
    const ThreadTeam team;
    return work();
}

int team_threads() { return t_band_threads ? t_band_threads->size() : omp_get_max_threads(); }

void run_on_team(void (*fn)(void*), void* data, int threads) {
    if (t_band_threads) {
        t_band_threads->run(fn, data, threads);
    } else {
        GOMP_parallel(fn, data, static_cast<unsigned>(threads), 0);
    }
}

ReductionThread::ReductionThread() {
    try {
        auto state = std::make_unique<State>();
        state->thread = std::thread([s = state.get()] { s->serve(); });
        std::unique_lock<std::mutex> lock(state->mutex);
        state->changed.wait(lock, [&] { return state->team_started; });
        lock.unlock();
        state_ = std::move(state);
        g_reduction_thread.store(state_.get());
    } catch (const std::system_error&) {
        // no thread now: each reduction starts its team itself
    } catch (const std::bad_alloc&) {
    }
}

ReductionThread::~ReductionThread() {
    if (!state_) return;
    g_reduction_thread.store(nullptr);
    {
        const std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stop = true;
    }
    state_->changed.notify_all();
    state_->thread.join();
}

}  // namespace palette
