// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

// Starts child processes with fork and execve and gathers their exit status and output. The run_
// functions end up in run_with, which blocks until the child has ended or its time is up, while
// RunningProgram leaves its child running and polls it on request. Either way the child sets up
// its streams and edits its environment first, and exec_program then passes `environ` to execve,
// so the edits reach the new program and leave the test process as it was.
extern char** environ;

namespace testing_support {
namespace {

// Monotonic, so setting the system clock can neither cut a deadline short nor stretch it.
double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Entries apply in order, so a later one overrides an earlier one of the same name. The split is
// at the first '=': "A=b=c" sets A to "b=c". An entry with neither a leading '-' nor a '=' does
// nothing.
void apply_env(const std::vector<std::string>& env) {
    for (const std::string& e : env) {
        if (!e.empty() && e[0] == '-') {
            unsetenv(e.c_str() + 1);
        } else if (auto eq = e.find('='); eq != std::string::npos) {
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
    }
}

[[noreturn]] void exec_program(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execve(program.c_str(), argv.data(), environ);
    // Reached only when execve fails. _exit, unlike exit, does not flush stdio buffers or run exit
    // handlers copied from the test process.
    _exit(127);
}

// Runs the program with stdout and stderr into pipes and stdin from
// input_path (/dev/null when empty), except that the stream terminal_fd (when 0 to 2) is the slave
// side of a raw pseudo-terminal, read through its master.
ProgramResult run_with(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, int timeout_seconds,
                       const std::string& working_dir, int terminal_fd,
                       const std::string& input_path = {}) {
    ProgramResult result;
    int out_pipe[2];
    int err_pipe[2];
    int master = -1;
    int slave = -1;
    // The originals close on exec; the copies dup2 makes in the child do not carry the flag and
    // stay open.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return result;
    if (terminal_fd >= 0) {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        fcntl(master, F_SETFD, FD_CLOEXEC);
    }
    const pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        const int null_in = open(input_path.empty() ? "/dev/null" : input_path.c_str(), O_RDONLY);
        if (null_in >= 0) dup2(null_in, 0);
        if (terminal_fd >= 0) {
            // Comes after the pipes and the input are in place, so that the terminal replaces
            // whichever of them held this number.
            dup2(slave, terminal_fd);
            close(slave);
        }
        apply_env(env);
        if (!working_dir.empty() && chdir(working_dir.c_str()) != 0) _exit(126);
        exec_program(program, args);
    }
    // As long as the parent holds a write end, the pipe has no end of file and the loop below
    // would run until the deadline.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (slave >= 0) close(slave);
    const double deadline = now_seconds() + timeout_seconds;
    // The terminal's master reads EIO once the program has closed the slave.
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {master, POLLIN, 0}};
    int open_fds = master >= 0 ? 3 : 2;
    char buffer[4096];
    while (open_fds > 0) {
        const double left = deadline - now_seconds();
        if (left <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        // The + 1 rounds up: with 0.4 ms left the timeout is 1 ms, not 0, which would make the
        // loop spin.
        const int ready = poll(fds, 3, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < 3; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                // poll passes over a negative descriptor, which also covers the third entry when
                // there is no terminal.
                fds[i].fd = -1;
                --open_fds;
                continue;
            }
            // Entries 0 and 1 are the pipes of streams 1 and 2; entry 2 is the terminal, so its
            // bytes count as the stream it stands in for.
            const int stream = i == 2 ? terminal_fd : i + 1;
            if (stream == 1) result.out.append(buffer, static_cast<std::size_t>(n));
            if (stream == 2) result.err.append(buffer, static_cast<std::size_t>(n));
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) close(f.fd);
    }
    int status = 0;
    // A program can close its output and run on, so the same deadline holds for its end.
    while (true) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (now_seconds() > deadline) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(2000);
    }
    // After a timeout or a death by signal exit_code keeps its -1.
    if (WIFEXITED(status) && !result.timed_out) result.exit_code = WEXITSTATUS(status);
    return result;
}

}  // namespace

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, int timeout_seconds,
                          const std::string& working_dir) {
    return run_with(program, args, env, timeout_seconds, working_dir, -1);
}

ProgramResult run_program_with_input(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::string& input_path,
                                     const std::vector<std::string>& env, int timeout_seconds,
                                     const std::string& working_dir) {
    return run_with(program, args, env, timeout_seconds, working_dir, -1, input_path);
}

ProgramResult run_program_on_terminal(const std::string& program,
                                      const std::vector<std::string>& args,
                                      const std::vector<std::string>& env, int terminal_fd,
                                      int timeout_seconds) {
    return run_with(program, args, env, timeout_seconds, {}, terminal_fd);
}

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& env, const std::string& stderr_path)
    : stderr_path_(stderr_path) {
    const pid_t parent = getpid();
    // A failed fork leaves pid_ at -1, which wait and the destructor take as no child at all.
    pid_ = fork();
    if (pid_ != 0) return;
    // Goes with the test even when the test is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, its death sends no signal; a changed parent id
    // shows that case.
    if (getppid() != parent) _exit(126);
    const int null_fd = open("/dev/null", O_RDWR);
    const int err_fd = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null_fd < 0 || err_fd < 0) _exit(126);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(err_fd, 2);
    apply_env(env);
    exec_program(program, args);
}

RunningProgram::~RunningProgram() {
    // Once wait has reaped the child, its number may belong to another process and must not be
    // signalled.
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// Looks at the child before the clock, so wait(0) still checks once. After the end is seen,
// further calls return true without another waitpid.
bool RunningProgram::wait(double seconds) {
    const double deadline = now_seconds() + seconds;
    while (pid_ > 0 && !ended_) {
        if (waitpid(pid_, &status_, WNOHANG) == pid_) {
            ended_ = true;
            break;
        }
        if (now_seconds() >= deadline) break;
        usleep(2000);
    }
    return ended_;
}

int RunningProgram::exit_code() const {
    return ended_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

int RunningProgram::ending_signal() const {
    return ended_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
}

std::string RunningProgram::err() const {
    // Read afresh on each call; while the program runs this gives what it has written so far.
    std::ifstream in(stderr_path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

ProgramResult run_converter(const std::vector<std::string>& args, int timeout_seconds) {
    return run_program(KPAL_CONVERTER_PATH, args, {"-DISPLAY", "-WAYLAND_DISPLAY"},
                       timeout_seconds);
}

}  // namespace testing_support
