// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/process.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>
#include <utility>

namespace bench {

namespace {

// For example, 2 s and 500000 µs come out as 2.5.
double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

// Parent and child meet through the exit status and the stderr file. A child that cannot bind or
// start exits with 126 or 127 after writing one line there, so the parent reports it just as it
// reports a failure of the program itself.
RunResult run_program(const std::vector<std::string>& argv, const std::string& stderr_path,
                      const RunOptions& options) {
    std::vector<char*> args;
    // execv wants pointers to non-const char. They point into argv's own strings, which outlive
    // the call.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Everything the child needs is made before the fork.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    for (const int cpu : options.cpus) CPU_SET(cpu, &cpus);
    const char* out_path = options.stdout_path.empty() ? "/dev/null" : options.stdout_path.c_str();
    // The clock starts before the fork, so ms covers process creation and program loading as well
    // as the work.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out_fd = ::open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // O_TRUNC empties the file left by an earlier run, so the error line read back below
        // belongs to this one.
        const int err_fd = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out_fd >= 0) ::dup2(out_fd, 1);
        // Redirected before the affinity call and execv, so that their failure messages land in
        // the file too.
        if (err_fd >= 0) ::dup2(err_fd, 2);
        // As taskset -c LIST does: the program and every thread it starts stay on the list.
        if (!options.cpus.empty() && ::sched_setaffinity(0, sizeof cpus, &cpus) != 0) {
            std::fprintf(stderr, "cannot bind %s to the processors asked for\n", args[0]);
            ::_exit(126);
        }
        ::execv(args[0], args.data());
        // Reached when execv fails, since on success it does not return. _exit skips the exit
        // handlers and buffered output the child inherited from the parent.
        std::fprintf(stderr, "cannot start %s\n", args[0]);
        ::_exit(127);
    }
    RunResult r;
    if (pid < 0) {
        r.error = "cannot fork";
        return r;
    }
    int status = 0;
    struct rusage usage {};
    // A signal can interrupt the wait while the child still runs, so EINTR waits again. wait4
    // rather than waitpid, because it also gives this child's own resource usage.
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) break;
    }
    const auto end = std::chrono::steady_clock::now();
    r.ms = std::chrono::duration<double, std::milli>(end - start).count();
    // Linux counts ru_maxrss in KiB: 204800 becomes 200 MiB.
    r.mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    r.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.ok = r.exit_code == 0;
    if (!r.ok) {
        // An empty or unreadable stderr file leaves r.error empty, and the exit status stands in
        // for it.
        std::ifstream in(stderr_path);
        std::getline(in, r.error);
        if (r.error.empty()) r.error = "exit status " + std::to_string(r.exit_code);
    }
    return r;
}

std::vector<int> usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
    // Callers thus get at least one processor, number 0, even when the affinity cannot be read.
    if (cpus.empty()) cpus.push_back(0);
    return cpus;
}

namespace {

// Idle and total time of each processor so far, by its number.
std::map<int, std::pair<double, double>> cpu_times() {
    std::map<int, std::pair<double, double>> times;
    std::ifstream in("/proc/stat");
    std::string line;
    while (std::getline(in, line)) {
        int cpu = 0;
        if (std::sscanf(line.c_str(), "cpu%d", &cpu) != 1) continue;
        std::istringstream fields(line.substr(line.find(' ')));
        double value = 0, total = 0, idle = 0;
        // With the fields 10 0 5 80 5, idle becomes 85 and total 100.
        for (int i = 0; fields >> value; ++i) {
            total += value;
            if (i == 3 || i == 4) idle += value;  // idle, iowait
        }
        times[cpu] = {idle, total};
    }
    return times;
}

}  // namespace

std::vector<int> idlest_cpus(const std::vector<int>& cpus, int n, int ms) {
    // A negative n becomes 0 before the cast, which would otherwise turn it into a huge count.
    // Asking for as many as there are, or more, returns at once without the sleep.
    const std::size_t count = std::min(cpus.size(), static_cast<std::size_t>(std::max(n, 0)));
    if (count == cpus.size()) return cpus;
    const auto before = cpu_times();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    const auto after = cpu_times();
    std::vector<std::pair<double, int>> idle;  // idle share, processor
    for (const int cpu : cpus) {
        const auto b = before.find(cpu), a = after.find(cpu);
        // A processor missing from either reading, or whose total did not grow, counts as fully
        // busy.
        double share = 0;
        // Idle going from 800 to 820 while the total goes from 1000 to 1030 is a share of 20 / 30,
        // about 0.67.
        if (b != before.end() && a != after.end() && a->second.second > b->second.second)
            share = (a->second.first - b->second.first) / (a->second.second - b->second.second);
        // Negated, so that an ascending sort puts the idlest first.
        idle.push_back({-share, cpu});
    }
    // Stable, so equal shares keep the order of `cpus`. This is what yields the first n when there
    // are no readings.
    std::stable_sort(idle.begin(), idle.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<int> chosen;
    for (std::size_t i = 0; i < count; ++i) chosen.push_back(idle[i].second);
    // Back in ascending order, which cpu_list needs to join neighbours into ranges.
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

std::string cpu_list(const std::vector<int>& cpus) {
    std::string list;
    for (std::size_t i = 0; i < cpus.size();) {
        // j runs on to the last of the consecutive numbers that start at i: 0,1,2,3,8 gives "0-3",
        // then "8".
        std::size_t j = i;
        while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
        if (!list.empty()) list += ',';
        list += std::to_string(cpus[i]);
        if (j > i) {
            list += '-';
            list += std::to_string(cpus[j]);
        }
        i = j + 1;
    }
    return list;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A file that cannot be opened gives nothing, while an empty one gives an empty vector.
std::optional<Bytes> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Takes a copy because it sorts. An even count averages the middle two: 3, 1, 2, 10 gives 2.5; no
// values give 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace bench
