// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/viewer/x_session.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace viewer_test {
namespace {

// Starts a private X server and background programs as child processes, and looks at the server's
// screen and windows through Xlib. PrivateXServer::start must come first: it supplies the
// connection that the request functions take and installs the error handler that lets them meet
// windows which have just vanished. Waiting is done by polling against a deadline on the monotonic
// clock, so changes of the system time do not matter. The objects own their processes, and their
// destructors end and reap them.
double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void pause_briefly() { usleep(30 * 1000); }

// Windows may vanish between listing and asking about them; such errors are
// expected here and must not end the test.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Sends SIGTERM, then SIGKILL if the process has not gone within a second.
void end_process(pid_t pid) {
    // SIGTERM comes first because an X server removes its lock file and socket on an orderly exit,
    // which SIGKILL would prevent.
    kill(pid, SIGTERM);
    const double deadline = now() + 1.0;
    int status = 0;
    while (now() < deadline) {
        // A match also reaps the child, so no zombie remains.
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        usleep(10 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

// Gives an empty string when the property is absent, the window is gone or the value is not made
// of bytes. The length 1024 counts 32-bit units, so at most 4096 bytes are read.
std::string property_text(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        // count is in items of the given format and equals the number of bytes only for format 8.
        if (format == 8) out.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return out;
}

// Either property may carry the title, and the match is exact. An empty title would match a window
// without a title, since both look the same here.
bool has_title(Display* display, Window window, const std::string& title) {
    const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    return property_text(display, window, net_name) == title ||
           property_text(display, window, XA_WM_NAME) == title;
}

// The mapped top-level windows with this title.
std::vector<Window> windows_titled(Display* display, const std::string& title) {
    std::vector<Window> out;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Lists only direct children of the root. That finds the programs' windows because no window
    // manager is started here that could put them inside frames.
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return out;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a{};
        // The query returns 0 for a window destroyed since the listing; that one is skipped like
        // an unmapped one.
        if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
        if (has_title(display, children[i], title)) out.push_back(children[i]);
    }
    if (children) XFree(children);
    return out;
}

std::string hex(std::uint32_t c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%06X", c);
    return buffer;
}

}  // namespace

// ---- PrivateXServer ----

std::unique_ptr<PrivateXServer> PrivateXServer::start(int width, int height, std::string& why_not) {
    const char* xvfb = "/usr/bin/Xvfb";
    if (access(xvfb, X_OK) != 0) {
        why_not = "Xvfb is not installed";
        return nullptr;
    }
    // These descriptors are not close-on-exec, so the server inherits the write end and can be
    // given its number through -displayfd.
    int fds[2];
    if (pipe(fds) != 0) {
        why_not = "no pipe";
        return nullptr;
    }
    // For 1280 and 1024 this is "1280x1024x24"; the depth of 24 bits lets screen pixels be
    // compared as 0xRRGGBB.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string fd_text = std::to_string(fds[1]);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        why_not = "cannot fork";
        return nullptr;
    }
    if (pid == 0) {
        // The server goes with the test even when the test is killed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal would ever come. A changed parent
        // id reveals that case.
        if (getppid() != parent) _exit(126);
        close(fds[0]);
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
        }
        execl(xvfb, xvfb, "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(),
              "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        // Reached only when execl fails. The pipe then closes without a number, and the parent
        // reports that the server did not start.
        _exit(127);
    }
    // While the parent held the write end, read would never see the end of the pipe, and a server
    // that died early would cost the full 15 seconds.
    close(fds[1]);
    std::unique_ptr<PrivateXServer> server(new PrivateXServer);
    // From here on each early return destroys the object, which ends the child.
    server->pid_ = pid;

    // The server writes its display number once it accepts connections.
    std::string number;
    const double deadline = now() + 15.0;
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos) {
        const double left = deadline - now();
        if (left <= 0) break;
        // The cast rounds down, so one millisecond is added: with 0.0004 s left, poll waits 1 ms
        // instead of spinning with 0.
        const int ready = poll(&p, 1, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[32];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        // The number may arrive in pieces, so reading goes on until the newline.
        number.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty()) {
        why_not = "Xvfb did not start";
        return nullptr;
    }
    server->name_ = ":" + number;
    // Xlib's default handler ends the process on an error. The setting is process-wide and stays
    // after this server is gone.
    XSetErrorHandler(ignore_x_errors);
    server->display_ = XOpenDisplay(server->name_.c_str());
    if (!server->display_) {
        why_not = "cannot connect to Xvfb on " + server->name_;
        return nullptr;
    }
    return server;
}

PrivateXServer::~PrivateXServer() {
    // The connection is closed while the server still runs; Xlib by default exits the process when
    // it finds the connection broken.
    if (display_) XCloseDisplay(display_);
    if (pid_ > 0) end_process(pid_);
}

// ---- BackgroundProgram ----

BackgroundProgram::BackgroundProgram(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::vector<std::string>& env,
                                     const std::string& stderr_path)
    : stderr_path_(stderr_path) {
    const pid_t parent = getpid();
    pid_ = fork();
    // The parent leaves here, also after a failed fork, when pid_ is -1; running() is then false
    // and wait() gives no value.
    if (pid_ != 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);
    const int null_fd = open("/dev/null", O_RDWR);
    const int err_fd = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Exit code 126 means that this setup failed, 127 below that the program could not be
    // executed.
    if (null_fd < 0 || err_fd < 0) _exit(126);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(err_fd, 2);
    // Entries apply in order, in the child only: "-NAME" removes a variable, "NAME=value" sets it,
    // split at the first "=". Others are ignored.
    for (const std::string& e : env) {
        if (!e.empty() && e[0] == '-') {
            unsetenv(e.c_str() + 1);
        } else if (auto eq = e.find('='); eq != std::string::npos) {
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

BackgroundProgram::~BackgroundProgram() {
    // Once the child has been reaped its pid may belong to another process, so it must not be
    // signalled again.
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool BackgroundProgram::running() {
    if (pid_ <= 0 || ended_) return false;
    rusage usage{};
    // wait4 reaps the child and reports its resource use in one call, so the peak memory is known
    // only after running() or wait() has seen the end.
    const pid_t done = wait4(pid_, &status_, WNOHANG, &usage);
    if (done == pid_) {
        ended_ = true;
        max_rss_kb_ = usage.ru_maxrss;
    }
    return !ended_;
}

std::optional<int> BackgroundProgram::wait(double seconds) {
    const double deadline = now() + seconds;
    while (running() && now() < deadline) usleep(5 * 1000);
    // No value means still running or ended by a signal; the two are not told apart.
    if (!ended_ || !WIFEXITED(status_)) return std::nullopt;
    return WEXITSTATUS(status_);
}

// Reads the file anew on each call, so a running program gives what it has written so far.
std::string BackgroundProgram::err() const {
    std::ifstream in(stderr_path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- requests ----

WindowId wait_for_window(Display* display, const std::string& title, double seconds) {
    const double deadline = now() + seconds;
    while (true) {
        const std::vector<Window> found = windows_titled(display, title);
        if (!found.empty()) return found.front();
        // Checked after the search, so even a wait of 0 seconds looks once. No X window has the id
        // 0.
        if (now() >= deadline) return 0;
        pause_briefly();
    }
}

// Looks once without waiting: true says nothing about a window that appears later.
bool no_window(Display* display, const std::string& title) {
    return windows_titled(display, title).empty();
}

Geometry window_geometry(Display* display, WindowId window) {
    Geometry g;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display, window, &a)) return g;
    Window child = 0;
    // Attributes give a position relative to the parent and outside the border; translating the
    // point (0, 0) gives the inner corner on the screen.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &g.x, &g.y, &child);
    g.width = a.width;
    g.height = a.height;
    return g;
}

// Sends what a window manager sends when the user closes a window, so the program can end by
// itself with its own exit code.
void send_close_request(Display* display, WindowId window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    // Xlib buffers requests. A caller that next waits for the process makes no X call, so without
    // the flush the message could stay unsent.
    XFlush(display);
}

void resize_window(Display* display, WindowId window, int width, int height) {
    XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(display);
}

void cover_and_uncover(Display* display, int x, int y, int width, int height) {
    const Window root = DefaultRootWindow(display);
    XSetWindowAttributes a{};
    // Keeps a window manager from moving or framing the cover.
    a.override_redirect = True;
    a.background_pixel = BlackPixel(display, DefaultScreen(display));
    const Window cover = XCreateWindow(
        display, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
        CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(display, cover);
    XSync(display, False);
    // Removing the cover exposes what was beneath, and the server asks the programs there to paint
    // it again.
    XDestroyWindow(display, cover);
    XSync(display, False);
}

// Returns an empty string as soon as one screenshot matches in full, otherwise a description of
// the last mismatch once the time is up.
std::string wait_for_screen(Display* display, int width, int height, const Expected& expected,
                            double seconds) {
    const double deadline = now() + seconds;
    std::string last = "no screenshot";
    while (true) {
        // An image of the root includes the windows on it. The area must lie within the screen, or
        // the request fails and gives null.
        XImage* image =
            XGetImage(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                      static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (image) {
            long wrong = 0;
            std::string first;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const auto got = static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF);
                    const std::uint32_t want = expected(x, y);
                    if (got != want) {
                        // Only the first difference, going by rows from the top, is described; the
                        // rest are counted.
                        if (wrong++ == 0) {
                            std::ostringstream text;
                            text << '(' << x << ", " << y << ") is " << hex(got) << ", expected "
                                 << hex(want);
                            first = text.str();
                        }
                    }
                }
            }
            XDestroyImage(image);
            if (wrong == 0) return {};
            last = std::to_string(wrong) + " pixels differ, the first at " + first;
        }
        if (now() >= deadline) return last;
        pause_briefly();
    }
}

}  // namespace viewer_test
