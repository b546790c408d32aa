// SPDX-License-Identifier: GPL-3.0-or-later
// measure_peak REPORT AS_MIB PROGRAM [ARGS...]
//
// Runs PROGRAM with ARGS as its only child, under an address-space limit of
// AS_MIB mebibytes (0: none), waits for it and writes the most memory it held
// at once (peak resident set, KiB) to the file REPORT. Exits with the
// program's exit code, or 128 + the signal that ended it.
//
// The tests start this small process rather than the program itself: a child
// forked straight from a test process would count the test's own memory,
// which it shares until exec, in its peak.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: measure_peak REPORT AS_MIB PROGRAM [ARGS...]\n", stderr);
        return 125;
    }
    const char* report = argv[1];
    const unsigned long long limit_mib = std::strtoull(argv[2], nullptr, 10);
    const pid_t self = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return 126;
    if (pid == 0) {
        // Killed with this process when the test's timeout kills it, also
        // when that happened before the request took effect.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != self) ::_exit(126);
        if (limit_mib > 0) {
            const rlimit limit{limit_mib << 20, limit_mib << 20};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
        }
        ::execv(argv[3], argv + 3);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 126;
    }
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    if (std::FILE* f = std::fopen(report, "w")) {
        std::fprintf(f, "%ld\n", usage.ru_maxrss);
        std::fclose(f);
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}
