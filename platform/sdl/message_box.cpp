// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/message_box.hpp"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>

#include "platform/console.hpp"
#include "platform/display.hpp"
#include "platform/posix/children.hpp"

namespace platform {
namespace {

pid_t g_box_parent = 0;
// The process id of the box's child, in memory shared with it: the child
// writes it there itself, since the fork happens inside SDL.
std::atomic<std::atomic<pid_t>*> g_box_child{nullptr};

// SDL shows its X11 box from a child process that it forks for the purpose.
// That child must not outlive the program, which may end by a signal while
// the box is up: it is killed when the thread that made it ends, and the
// interruption handler kills and reaps it before the program ends.
extern "C" void before_fork() { g_box_parent = ::getpid(); }
extern "C" void in_forked_child() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != g_box_parent) ::_exit(1);  // the program ended before the request took hold
    if (std::atomic<pid_t>* child = g_box_child.load()) child->store(::getpid());
}

void watch_box_children() {
    void* shared = ::mmap(nullptr, sizeof(std::atomic<pid_t>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared != MAP_FAILED) g_box_child.store(new (shared) std::atomic<pid_t>(0));
    ::pthread_atfork(before_fork, nullptr, in_forked_child);
}

}  // namespace

void end_box_child() {
    std::atomic<pid_t>* child = g_box_child.load();
    if (!child) return;
    const pid_t pid = child->load();
    // Only a child of ours that has not been reaped yet: then the id cannot
    // have gone to another process meanwhile.
    if (pid <= 0 || ::waitpid(pid, nullptr, WNOHANG) != 0) return;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void show_message_box(std::string_view title, std::string_view text) {
    if (!display_available()) return;
    static std::once_flag watched;
    std::call_once(watched, watch_box_children);
    // The box has no icon, like a plain OK box; SDL draws it itself and needs
    // no initialised video subsystem for that. SDL is loaded only now: linked
    // in, its dozens of libraries would be loaded at every start of the
    // converter, which costs more than converting a small picture.
    using ShowSimpleMessageBox =
        int (*)(std::uint32_t flags, const char* title, const char* text, void* window);
    void* sdl = ::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!sdl) return;
    const auto show =
        reinterpret_cast<ShowSimpleMessageBox>(::dlsym(sdl, "SDL_ShowSimpleMessageBox"));
    const std::string t(title);
    const std::string m(text);
    if (show) show(0, t.c_str(), m.c_str(), nullptr);
    // SDL has reaped the child once the box is closed.
    if (std::atomic<pid_t>* child = g_box_child.load()) child->store(0);
}

}  // namespace platform
