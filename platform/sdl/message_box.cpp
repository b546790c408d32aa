#include "platform/message_box.hpp"

#include "platform/display.hpp"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

void message_box(std::string_view title, std::string_view text, std::string_view context) {
    std::string line;
    if (!context.empty()) line.append(context).append(": ");
    line.append(title).append(": ").append(text).append("\n");
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    if (!display_available()) return;
    // The box has no icon, like a plain OK box; SDL draws it itself and needs
    // no initialised video subsystem for that. SDL is loaded only now: linked
    // in, its dozens of libraries would be loaded at every start of the
    // converter, which costs more than converting a small picture.
    using ShowSimpleMessageBox = int (*)(std::uint32_t flags, const char* title, const char* text, void* window);
    void* sdl = ::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!sdl) return;
    const auto show = reinterpret_cast<ShowSimpleMessageBox>(::dlsym(sdl, "SDL_ShowSimpleMessageBox"));
    const std::string t(title);
    const std::string m(text);
    if (show) show(0, t.c_str(), m.c_str(), nullptr);
}

}  // namespace platform
