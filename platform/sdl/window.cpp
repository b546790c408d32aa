// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/window.hpp"

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#undef Status  // Xlib's macro; base::Status is meant below

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/display.hpp"
#include "platform/message_box.hpp"

namespace platform {
namespace {

using base::Error;
using base::ErrorKind;
using base::make_error;
using base::Status;

Error sdl_error(const std::string& what) {
    const char* why = SDL_GetError();
    return make_error(ErrorKind::io, (why && *why) ? what + ": " + why : what);
}

// SDL's video subsystem for the time the window is shown.
class SdlVideo {
  public:
    SdlVideo() : ok_(SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {}
    ~SdlVideo() { SDL_Quit(); }
    SdlVideo(const SdlVideo&) = delete;
    SdlVideo& operator=(const SdlVideo&) = delete;
    bool ok() const { return ok_; }

  private:
    bool ok_;
};

struct WindowDeleter {
    void operator()(SDL_Window* w) const noexcept { SDL_DestroyWindow(w); }
};
struct RendererDeleter {
    void operator()(SDL_Renderer* r) const noexcept { SDL_DestroyRenderer(r); }
};
struct TextureDeleter {
    void operator()(SDL_Texture* t) const noexcept { SDL_DestroyTexture(t); }
};
using WindowPtr = std::unique_ptr<SDL_Window, WindowDeleter>;
using RendererPtr = std::unique_ptr<SDL_Renderer, RendererDeleter>;
using TexturePtr = std::unique_ptr<SDL_Texture, TextureDeleter>;

// Video drivers that show nothing: a window there can never be seen, so no
// close request could ever come and the program would wait for ever.
bool invisible_driver(const char* name) {
    return name && (SDL_strcasecmp(name, "offscreen") == 0 || SDL_strcasecmp(name, "dummy") == 0);
}

// SDL wakes its own event wait by sending an event to the window over a
// second X connection. When the window is destroyed (the user closed it) before
// the server has handled that event, the server answers BadWindow, and Xlib's
// default handler would end the program with exit code 1 and an X error on
// stderr. Only that answer is ignored; every other error goes to the handler
// that was installed before.
XErrorHandler previous_x_handler = nullptr;

int x_error(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
    return previous_x_handler ? previous_x_handler(display, error) : 0;
}

class XErrorGuard {
  public:
    XErrorGuard() { previous_x_handler = XSetErrorHandler(x_error); }
    ~XErrorGuard() { XSetErrorHandler(previous_x_handler); }
    XErrorGuard(const XErrorGuard&) = delete;
    XErrorGuard& operator=(const XErrorGuard&) = delete;
};

// "x11", "wayland" or "x11,wayland": the video drivers whose display the
// environment names, in SDL's own order of preference.
std::string named_video_drivers() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::string out;
    if (x11 && *x11) out = "x11";
    if (wayland && *wayland) out += out.empty() ? "wayland" : ",wayland";
    return out;
}

// "DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0" or both, for messages.
std::string named_displays() {
    std::string out;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        if (!out.empty()) out += ", ";
        out.append(name).append("=").append(value);
    }
    return "(" + out + ")";
}

// Tiles of at most this size keep the texture small whatever the window's
// size; the renderer may allow less.
constexpr int k_tile_size = 512;

// Paints the picture into the renderer: background everywhere, then the
// visible part of the picture (its top-left corner at the inner area's
// top-left corner) through one streaming texture that is never larger than
// the visible part, a tile, nor what the renderer allows; a larger visible
// part is uploaded tile by tile.
class Painter {
  public:
    Painter(SDL_Renderer* renderer, const base::IndexedPicture& picture, base::Rgb background)
        : renderer_(renderer),
          picture_(picture),
          colours_(base::argb_colours(picture.palette)),
          background_(background) {
        SDL_RendererInfo info{};
        if (SDL_GetRendererInfo(renderer, &info) == 0) {
            // 0: the renderer sets no limit.
            if (info.max_texture_width > 0)
                max_width_ = std::min(max_width_, info.max_texture_width);
            if (info.max_texture_height > 0) {
                max_height_ = std::min(max_height_, info.max_texture_height);
            }
        }
    }

    Status paint() {
        int out_width = 0;
        int out_height = 0;
        if (SDL_GetRendererOutputSize(renderer_, &out_width, &out_height) != 0) {
            return sdl_error("cannot get the window size");
        }
        SDL_SetRenderDrawColor(renderer_, static_cast<Uint8>(background_),
                               static_cast<Uint8>(background_ >> 8),
                               static_cast<Uint8>(background_ >> 16), 255);
        SDL_RenderClear(renderer_);

        const int visible_width = std::min(picture_.width, out_width);
        const int visible_height = std::min(picture_.height, out_height);
        if (visible_width > 0 && visible_height > 0) {
            const int tile_width = std::min(visible_width, max_width_);
            const int tile_height = std::min(visible_height, max_height_);
            if (Status s = ensure_texture(tile_width, tile_height); !s) return s;
            for (int top = 0; top < visible_height; top += tile_height) {
                for (int left = 0; left < visible_width; left += tile_width) {
                    const int w = std::min(tile_width, visible_width - left);
                    const int h = std::min(tile_height, visible_height - top);
                    if (Status s = upload(left, top, w, h); !s) return s;
                }
            }
        }
        SDL_RenderPresent(renderer_);
        return {};
    }

    // After a render device reset the texture is gone; the next paint makes a new one.
    void forget_texture() {
        texture_.reset();
        texture_width_ = 0;
        texture_height_ = 0;
    }

  private:
    Status ensure_texture(int w, int h) {
        if (texture_ && texture_width_ == w && texture_height_ == h) return {};
        texture_.reset();
        texture_.reset(SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                         SDL_TEXTUREACCESS_STREAMING, w, h));
        if (!texture_)
            return sdl_error("cannot make a texture of " + std::to_string(w) + " x " +
                             std::to_string(h));
        SDL_SetTextureBlendMode(texture_.get(), SDL_BLENDMODE_NONE);
        texture_width_ = w;
        texture_height_ = h;
        return {};
    }

    Status upload(int left, int top, int w, int h) {
        const SDL_Rect area{0, 0, w, h};
        void* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(texture_.get(), &area, &pixels, &pitch) != 0)
            return sdl_error("cannot fill the texture");
        base::fill_argb_block(picture_, colours_, left, top, w, h,
                              static_cast<std::uint32_t*>(pixels),
                              static_cast<std::size_t>(pitch) / sizeof(std::uint32_t));
        SDL_UnlockTexture(texture_.get());
        const SDL_Rect target{left, top, w, h};
        if (SDL_RenderCopy(renderer_, texture_.get(), &area, &target) != 0)
            return sdl_error("cannot draw the picture");
        return {};
    }

    SDL_Renderer* renderer_;
    const base::IndexedPicture& picture_;
    std::array<std::uint32_t, 256> colours_;
    base::Rgb background_;
    int max_width_ = k_tile_size;
    int max_height_ = k_tile_size;
    TexturePtr texture_;
    int texture_width_ = 0;
    int texture_height_ = 0;
};

enum class Next { nothing, repaint, quit };

Next handle(const SDL_Event& event, Painter& painter) {
    switch (event.type) {
        case SDL_QUIT:
            return Next::quit;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    return Next::quit;
                case SDL_WINDOWEVENT_SHOWN:
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_RESIZED:
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                case SDL_WINDOWEVENT_MAXIMIZED:
                case SDL_WINDOWEVENT_RESTORED:
                    return Next::repaint;
                default:
                    return Next::nothing;
            }
        case SDL_RENDER_DEVICE_RESET:
            painter.forget_texture();
            return Next::repaint;
        case SDL_RENDER_TARGETS_RESET:
            return Next::repaint;
        default:
            // Clicks, keys and everything else change nothing.
            return Next::nothing;
    }
}

// The hints set before SDL starts.
void set_hints() {
    // A picture viewer has no reason to keep the screen saver away, nor to
    // bypass a compositor the way a full-screen game would.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // Painting is a plain copy of the visible pixels, which SDL's software
    // renderer puts straight into the window's image (not through a GL
    // texture): exact colours, no GPU driver or GL context to start, no
    // texture size limit. SDL_RENDER_DRIVER in the environment still picks
    // another renderer.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Only the drivers of the displays that are named: when the display cannot
    // be reached SDL would otherwise go on to drivers that show nothing, or
    // to one that prints complaints of its own. SDL_VIDEODRIVER in the
    // environment still wins.
    const std::string drivers = named_video_drivers();
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
}

// Paints and waits for events until the window is closed.
Status show_until_closed(Painter& painter) {
    bool dirty = true;
    for (;;) {
        if (dirty) {
            if (Status s = painter.paint(); !s) return s;
            dirty = false;
        }
        SDL_Event event;
        if (!SDL_WaitEvent(&event)) return sdl_error("cannot wait for window events");
        bool quit = false;
        // Take everything that is queued before painting again, so that a
        // burst of size events while a border is dragged costs one paint.
        do {
            switch (handle(event, painter)) {
                case Next::quit:
                    quit = true;
                    break;
                case Next::repaint:
                    dirty = true;
                    break;
                case Next::nothing:
                    break;
            }
        } while (!quit && SDL_PollEvent(&event));
        if (quit) return {};
    }
}

}  // namespace

Status show_picture(const base::IndexedPicture& picture, const WindowLook& look) {
    if (!display_available())
        return make_error(ErrorKind::io, "no display to show the picture on (DISPLAY is not set)");
    set_hints();

    // In place before SDL starts and until it has closed its X connections;
    // SDL's own handler passes errors on to it.
    XErrorGuard x_errors;
    SdlVideo video;
    if (!video.ok()) return sdl_error("cannot open the display " + named_displays());
    const char* driver = SDL_GetCurrentVideoDriver();
    if (invisible_driver(driver)) {
        return make_error(ErrorKind::io,
                          std::string("no display to show the picture on (video driver \"") +
                              driver + "\" shows nothing)");
    }

    // The position is that of the window's top-left corner; SDL sizes are the
    // inner area. No high-DPI flag: one picture pixel is one screen pixel.
    WindowPtr window(SDL_CreateWindow(look.title.c_str(), 0, 0, look.inner_width, look.inner_height,
                                      SDL_WINDOW_RESIZABLE));
    if (!window) return sdl_error("cannot open the window");
    RendererPtr renderer(SDL_CreateRenderer(window.get(), -1, 0));
    if (!renderer) renderer.reset(SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_SOFTWARE));
    if (!renderer) return sdl_error("cannot draw in the window");

    // The picture is drawn unscaled from the inner area's top-left corner; it
    // is cut where the inner area ends and the background shows where the
    // picture ends. The first paint and every later one cover the whole inner
    // area, so growing the window shows more of a large picture and
    // shrinking it cuts the picture at the right and bottom.
    Painter painter(renderer.get(), picture, look.background);
    return show_until_closed(painter);
}

}  // namespace platform
