// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/process.hpp"

#include <fcntl.h>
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

namespace bench {

// The argument pointers borrow argv's strings and are built before the fork, so the child only
// redirects, executes or exits. The parent times from just before the fork until wait4 has
// collected the child.
RunResult run_program(const std::vector<std::string>& argv, const std::string& stderr_path) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_WRONLY);
        const int err_fd = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (null_fd >= 0) ::dup2(null_fd, 1);
        if (err_fd >= 0) ::dup2(err_fd, 2);
        ::execv(args[0], args.data());
        // Reached only when execv fails. Stderr already points at the file, so the parent picks
        // this line up as the run's error, with exit code 127.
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
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) break;
    }
    const auto end = std::chrono::steady_clock::now();
    r.ms = std::chrono::duration<double, std::milli>(end - start).count();
    // Linux gives ru_maxrss in KiB: 204800 becomes 200.
    r.mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.ok = r.exit_code == 0;
    if (!r.ok) {
        std::ifstream in(stderr_path);
        // A missing or empty file leaves the error empty, and the exit status stands in.
        std::getline(in, r.error);
        if (r.error.empty()) r.error = "exit status " + std::to_string(r.exit_code);
    }
    return r;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// An empty file gives an empty vector; nullopt means it could not be opened.
std::optional<Bytes> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Takes a copy because it sorts. An even count averages the middle two: 4, 1, 3, 2 gives 2.5.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace bench
