// SPDX-License-Identifier: GPL-3.0-or-later
// What the window tests need around a real X server: a private Xvfb, a
// program running in the background with a deadline, and a few requests to
// find, look at, resize and close windows on that server.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using Display = struct _XDisplay;

namespace viewer_test {

// An Xvfb of its own, on the display number it picks itself (-displayfd), so
// that other X servers on the machine are never touched. The server ends with
// this object, and with the test process if that dies first.
class PrivateXServer {
  public:
    // Starts the server with one 24-bit screen of width × height; returns null
    // and says why in `why_not` when no server can be started.
    static std::unique_ptr<PrivateXServer> start(int width, int height, std::string& why_not);
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    const std::string& name() const { return name_; }  // ":N"
    Display* display() const { return display_; }

  private:
    PrivateXServer() = default;
    pid_t pid_ = -1;
    std::string name_;
    Display* display_ = nullptr;
};

// A program started in the background with stdin from /dev/null and stderr
// into a file; killed when this object goes if it is still running.
class BackgroundProgram {
  public:
    // env entries "NAME=value" are set, "-NAME" removed, for the program only.
    BackgroundProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const std::string& stderr_path);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    bool running();
    // The exit code once the program has ended within `seconds`; nothing when it
    // has not (it keeps running) or when a signal ended it.
    std::optional<int> wait(double seconds);
    // Peak resident memory in kilobytes, known once the program has ended.
    long max_rss_kb() const { return max_rss_kb_; }
    std::string err() const;

  private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
    long max_rss_kb_ = 0;
    std::string stderr_path_;
};

using WindowId = unsigned long;

// The top-level window whose title is `title` once it is mapped, or 0 when
// none is there within `seconds`.
WindowId wait_for_window(Display* display, const std::string& title, double seconds);
// True when no top-level window has this title (checked once).
bool no_window(Display* display, const std::string& title);

struct Geometry {
    int x = 0;  // position of the inner area on the screen
    int y = 0;
    int width = 0;
    int height = 0;
};
Geometry window_geometry(Display* display, WindowId window);

// Asks the window to close the way a window manager does: a WM_DELETE_WINDOW
// client message.
void send_close_request(Display* display, WindowId window);
void resize_window(Display* display, WindowId window, int width, int height);
// Maps a black window of the test over the given part of the screen and
// destroys it again, so that whatever lay below must be painted anew.
void cover_and_uncover(Display* display, int x, int y, int width, int height);

// Colours 0xRRGGBB expected at screen position (x, y).
using Expected = std::function<std::uint32_t(int x, int y)>;

// Takes screenshots of the screen's top-left width × height pixels until they
// equal `expected` or `seconds` have passed. Returns an empty string on a
// match, else a description of the last screenshot's differences.
std::string wait_for_screen(Display* display, int width, int height, const Expected& expected,
                            double seconds);

}  // namespace viewer_test
