// SPDX-License-Identifier: GPL-3.0-or-later
// The system calls of platform/posix/system_calls.hpp with one fault chosen
// by the test (see fault_calls.hpp).
#include "tests/faults/fault_calls.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/system_calls.hpp"

namespace faults {
namespace {

// Wraps the system calls, allocations and thread starts of a program so that a chosen one fails or
// moves fewer bytes. The fault lives in a single Plan, filled from the environment on first use
// and replaced by inject. The wrappers that can fail ask fault_for, which counts the call and
// answers with an error, k_short or -1; fail_or and transfer turn that into a result and errno.
// Names and counts are indexed by the value of Call, so this list must keep the order of that
// enum.
constexpr std::array<std::string_view, 16> k_names = {
    "open",   "read",   "write", "fstat",   "lseek",   "fsync", "close", "linkat",
    "rename", "unlink", "stat",  "opendir", "readdir", "mkdir", "alloc", "thread"};

// Pairs a spelling accepted in KPAL_FAULT with its errno value. "short" maps to k_short, which is
// 0 and so cannot be mistaken for an errno.
struct ErrorName {
    std::string_view name;
    int error;
};
constexpr ErrorName k_errors[] = {
    {"short", k_short}, {"EINTR", EINTR},   {"EIO", EIO},
    {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EFBIG", EFBIG},
    {"EACCES", EACCES}, {"EPERM", EPERM},   {"EROFS", EROFS},
    {"ENOMEM", ENOMEM}, {"EMFILE", EMFILE}, {"ENFILE", ENFILE},
    {"EXDEV", EXDEV},   {"EBADF", EBADF},   {"EOPNOTSUPP", EOPNOTSUPP},
    {"EAGAIN", EAGAIN}, {"ELOOP", ELOOP}};

// Shared by all threads, hence the atomics. A call of -1 matches no Call, so nothing fires while
// it is stored, though counting goes on.
struct Plan {
    std::atomic<int> call{-1};  // no fault
    std::atomic<long> nth{0};
    std::atomic<int> error{0};
    std::atomic<bool> fired{false};
    std::array<std::atomic<long>, k_names.size()> counts{};
    std::atomic<bool> named{false};
    std::string fired_path;  // set once, before any call
};

// Takes the plan as an argument because it runs while the static in plan() is being initialised;
// calling plan() from it would enter that initialisation again.
void from_environment(Plan& plan);

Plan& plan() {
    static Plan* p = [] {
        auto* made = new Plan;  // never freed: calls may come from static destructors
        from_environment(*made);
        return made;
    }();
    return *p;
}

// Gives -1 for empty text or any character that is not a digit, which the caller refuses as
// malformed. "0" gives 0, the same as "*".
long parse_number(std::string_view text) {
    long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return text.empty() ? -1 : n;
}

// KPAL_FAULT=CALL:N:ERROR (N a number or *); anything malformed ends the
// program, since a test that meant a fault must not pass without one.
void from_environment(Plan& p) {
    const char* setting = std::getenv("KPAL_FAULT");
    if (const char* fired_path = std::getenv("KPAL_FAULT_FIRED")) p.fired_path = fired_path;
    if (!setting || !*setting) return;
    const std::string_view s(setting);
    const std::size_t a = s.find(':');
    // Without a first colon b is npos too, which leaves nth at -1 and error empty. For
    // "write:17:ENOSPC", a is 5 and b is 8, so the number is the two characters from 6 and the
    // error starts at 9.
    const std::size_t b = a == std::string_view::npos ? a : s.find(':', a + 1);
    const auto call = call_named(s.substr(0, a));
    const long nth = b == std::string_view::npos         ? -1
                     : s.substr(a + 1, b - a - 1) == "*" ? 0
                                                         : parse_number(s.substr(a + 1, b - a - 1));
    std::optional<int> error;
    if (b != std::string_view::npos) {
        for (const ErrorName& e : k_errors) {
            if (e.name == s.substr(b + 1)) error = e.error;
        }
    }
    if (!call || nth < 0 || !error) {
        static constexpr char k_bad[] = "fault injection: malformed KPAL_FAULT\n";
        if (::write(2, k_bad, sizeof k_bad - 1) < 0) std::_Exit(99);
        // Ends at once, without running static destructors or exit handlers.
        std::_Exit(99);
    }
    p.nth.store(nth);
    p.error.store(*error);
    // Stored last: fault_for looks at call first, so a thread that sees the fault armed also sees
    // its number and error.
    p.call.store(static_cast<int>(*call));
}

// The variable counts by its presence, even when empty, and is read once;
// refuse_unnamed_files(false) cannot undo it.
bool unnamed_refused() {
    static const bool refused = std::getenv("KPAL_FAULT_NAMED") != nullptr;
    return refused || plan().named.load();
}

// The fault's error when this call is the one to fail, else -1.
int fault_for(Call call) {
    Plan& p = plan();
    // Counted before the fault is looked at, so count() also works with none armed. The atomic
    // increment gives each call its own number, starting at 1, whichever thread makes it.
    const long n = ++p.counts[static_cast<std::size_t>(call)];
    if (p.call.load() != static_cast<int>(call)) return -1;
    const long nth = p.nth.load();
    // With nth 0 the even calls run and the odd ones fail, so a retry straight after a failure
    // succeeds. With nth 17 only the 17th fails.
    if (nth == 0 ? n % 2 == 0 : n != nth) return -1;
    // The exchange lets only the first firing create the marker file. It is opened with the
    // system's own call, which is not counted.
    if (!p.fired.exchange(true) && !p.fired_path.empty()) {
        const int fd = ::open(p.fired_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
    return p.error.load();
}

// A call that fails with the fault's error, or runs.
template <class T, class Real>
T fail_or(Call call, T failure, Real real) {
    const int e = fault_for(call);
    // k_short has no meaning for these calls, so the call runs whole, although the fault is marked
    // as fired.
    if (e < 0 || e == k_short) return real();
    // Set after fault_for returns, since creating the marker file may itself change errno.
    errno = e;
    return failure;
}

// A read or write that fails, is short, or runs.
template <class Real>
ssize_t transfer(Call call, std::size_t n, Real real) {
    const int e = fault_for(call);
    if (e < 0) return real(n);
    // Half the request, rounded down: 9 bytes become 4. A request for 1 stays whole, because 0
    // bytes from a read would look like the end of the file.
    if (e == k_short) return real(n > 1 ? n / 2 : n);
    errno = e;
    return -1;
}

}  // namespace

void inject(Call call, long nth, int error) {
    Plan& p = plan();
    // Disarmed first and armed last, so no call is matched against a mixture of the old and new
    // faults.
    p.call.store(-1);
    for (auto& c : p.counts) c.store(0);
    p.fired.store(false);
    p.nth.store(nth);
    p.error.store(error);
    p.call.store(static_cast<int>(call));
}

int take_turn(Call call) { return fault_for(call); }
// Leaves the fired flag as it was, so fired() can still be asked afterwards; the next inject
// resets it.
void clear() { plan().call.store(-1); }
void refuse_unnamed_files(bool refuse) { plan().named.store(refuse); }
long count(Call call) { return plan().counts[static_cast<std::size_t>(call)].load(); }
bool fired() { return plan().fired.load(); }

std::string_view name_of(Call call) { return k_names[static_cast<std::size_t>(call)]; }

std::optional<Call> call_named(std::string_view name) {
    for (std::size_t i = 0; i < k_names.size(); ++i) {
        if (k_names[i] == name) return static_cast<Call>(i);
    }
    return std::nullopt;
}

}  // namespace faults

namespace platform::sys {

using faults::Call;
using faults::fail_or;

int open(const char* path, int flags, mode_t mode) {
    // O_TMPFILE shares bits with O_DIRECTORY, so all its bits are compared; a plain test for any
    // bit would refuse folders too. A refusal here is not counted as an open.
    if ((flags & O_TMPFILE) == O_TMPFILE && faults::unnamed_refused()) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return fail_or(Call::open, -1, [&] { return ::open(path, flags, mode); });
}
ssize_t read(int fd, void* dst, std::size_t n) {
    return faults::transfer(Call::read, n, [&](std::size_t k) { return ::read(fd, dst, k); });
}
ssize_t write(int fd, const void* src, std::size_t n) {
    return faults::transfer(Call::write, n, [&](std::size_t k) { return ::write(fd, src, k); });
}
int fstat(int fd, struct stat* st) {
    return fail_or(Call::fstat, -1, [&] { return ::fstat(fd, st); });
}
off_t lseek(int fd, off_t offset, int whence) {
    return fail_or(Call::lseek, off_t{-1}, [&] { return ::lseek(fd, offset, whence); });
}
int fsync(int fd) {
    return fail_or(Call::fsync, -1, [&] { return ::fsync(fd); });
}
int close(int fd) {
    // A failed close has still released the descriptor, as on Linux.
    const int e = faults::fault_for(Call::close);
    const int closed = ::close(fd);
    // Covers both no fault (-1) and k_short (0); the result of the real close then stands.
    if (e <= 0) return closed;
    errno = e;
    return -1;
}
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    return fail_or(Call::linkat, -1, [&] { return ::linkat(from_dir, from, to_dir, to, flags); });
}
int rename(const char* from, const char* to) {
    return fail_or(Call::rename, -1, [&] { return ::rename(from, to); });
}
int unlink(const char* path) {
    return fail_or(Call::unlink, -1, [&] { return ::unlink(path); });
}
int stat(const char* path, struct stat* st) {
    return fail_or(Call::stat, -1, [&] { return ::stat(path, st); });
}
int mkdir(const char* path, mode_t mode) {
    return fail_or(Call::mkdir, -1, [&] { return ::mkdir(path, mode); });
}
DIR* opendir(const char* path) {
    return fail_or(Call::opendir, static_cast<DIR*>(nullptr), [&] { return ::opendir(path); });
}
// A null result also marks the end of a listing, so only errno tells the injected failure from it.
dirent* readdir(DIR* dir) {
    return fail_or(Call::readdir, static_cast<dirent*>(nullptr), [&] { return ::readdir(dir); });
}
int closedir(DIR* dir) { return ::closedir(dir); }

// Shares the alloc count with map_anonymous, so the nth allocation may come from either.
void* heap_allocate(std::size_t size, bool zeroed) {
    return fail_or(Call::alloc, static_cast<void*>(nullptr),
                   [&] { return zeroed ? std::calloc(size, 1) : std::malloc(size); });
}
void heap_free(void* p) { std::free(p); }
void* map_anonymous(std::size_t length) {
    return fail_or(Call::alloc, static_cast<void*>(nullptr), [&]() -> void* {
        void* p =
            ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // Turned into null so that a real failure looks the same as an injected one.
        return p == MAP_FAILED ? nullptr : p;
    });
}
void unmap(void* p, std::size_t length) { ::munmap(p, length); }

}  // namespace platform::sys

// Thread starts: this pthread_create stands in front of the C library's for
// the whole program, std::thread's included. The OpenMP runtime's own starts
// are let through: the runtime ends the process when one fails, which is why
// colour reduction first counts, with threads of its own (failed here like
// any other), how many it can start.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    // RTLD_NEXT finds the definition after this one in the search order; a lookup by the plain
    // name could return this function again.
    static const auto real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    Dl_info info{};
    // Tells who is starting the thread by the library that holds its start function. Runtime
    // starts skip the count as well, so they do not shift which start is the nth.
    const bool runtime = ::dladdr(reinterpret_cast<void*>(start), &info) != 0 && info.dli_fname &&
                         std::strstr(info.dli_fname, "libgomp");
    if (!runtime) {
        const int e = faults::fault_for(faults::Call::thread);
        // pthread_create returns its error number instead of setting errno.
        if (e > 0) return e;
    }
    return real(thread, attr, start, arg);
}
