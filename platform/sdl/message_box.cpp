// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/message_box.hpp"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/console.hpp"
#include "platform/display.hpp"

namespace platform {
namespace {

pid_t g_box_parent = 0;

// SDL shows its X11 box from a child process that it forks for the purpose.
// That child must not outlive the program, which may end by a signal while
// the box is up: it is killed when the thread that made it ends.
extern "C" void before_fork() { g_box_parent = ::getpid(); }
extern "C" void in_forked_child() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != g_box_parent) ::_exit(1);  // the program ended before the request took hold
}

}  // namespace

void show_message_box(std::string_view title, std::string_view text) {
    if (!display_available()) return;
    static std::once_flag watched;
    std::call_once(watched, [] { ::pthread_atfork(before_fork, nullptr, in_forked_child); });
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
}

}  // namespace platform
