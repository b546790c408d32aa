# SPDX-License-Identifier: GPL-3.0-or-later
"""What the Windows window tests need of an X server: a private Xvfb, windows
found by title, screenshots, resizes and close requests, through Xlib (ctypes)
and xdotool."""
import ctypes
import ctypes.util
import os
import subprocess
import time

xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
Window = ctypes.c_ulong
Atom = ctypes.c_ulong


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = Window
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XGetImage.restype = ctypes.POINTER(XImage)
xlib.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                           ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
xlib.XFree.argtypes = [ctypes.c_void_p]
xlib.XInternAtom.restype = Atom
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
xlib.XFlush.argtypes = [ctypes.c_void_p]
xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

Z_PIXMAP = 2
CLIENT_MESSAGE = 33


class PrivateXServer:
    """An Xvfb on a display number it picks itself, ended with the object."""

    def __init__(self, width=1280, height=1024):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as f:
            while not number.endswith(b"\n"):
                chunk = f.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.process.kill()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode().strip()
        self.display = xlib.XOpenDisplay(self.name.encode())
        if not self.display:
            self.close()
            raise RuntimeError(f"cannot open display {self.name}")

    def close(self):
        if getattr(self, "display", None):
            xlib.XCloseDisplay(self.display)
            self.display = None
        self.process.kill()
        self.process.wait()

    def xdotool(self, *args):
        p = subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": self.name},
                           capture_output=True, text=True, timeout=20)
        return p.stdout.split()

    def find_window(self, title, seconds):
        """The visible window named exactly `title`, or None after `seconds`."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            found = self.xdotool("search", "--onlyvisible", "--name", f"^{title}$")
            if found:
                return int(found[0])
            time.sleep(0.1)
        return None

    def geometry(self, window):
        """(x, y, width, height) of the window on the screen."""
        words = self.xdotool("getwindowgeometry", str(window))
        x, y = (int(v) for v in words[words.index("Position:") + 1].split(","))
        w, h = (int(v) for v in words[words.index("Geometry:") + 1].split("x"))
        return x, y, w, h

    def screenshot(self, x, y, width, height):
        """The screen's pixels as rows of 0xRRGGBB values."""
        root = xlib.XDefaultRootWindow(self.display)
        image = xlib.XGetImage(self.display, root, x, y, width, height, 0xFFFFFFFF, Z_PIXMAP)
        if not image:
            return None
        im = image.contents
        if im.bits_per_pixel != 32:
            raise RuntimeError(f"screen of {im.bits_per_pixel} bits a pixel")
        raw = ctypes.string_at(im.data, im.bytes_per_line * height)
        rows = []
        for r in range(height):
            line = raw[r * im.bytes_per_line:r * im.bytes_per_line + 4 * width]
            rows.append([int.from_bytes(line[i:i + 3], "little") for i in range(0, 4 * width, 4)])
        # The few images a test takes are left to the end of the process
        # (XDestroyImage is a macro, out of reach here).
        return rows

    def wait_for_screen(self, x, y, expected, seconds):
        """'' once the area at (x, y) shows the rows of 0xRRGGBB values in
        `expected`, else what differs in the last screenshot."""
        height, width = len(expected), len(expected[0])
        deadline = time.monotonic() + seconds
        why = "no screenshot"
        while True:
            rows = self.screenshot(x, y, width, height)
            if rows is not None:
                if rows == expected:
                    return ""
                wrong = [(c, r) for r in range(height) if rows[r] != expected[r]
                         for c in range(width) if rows[r][c] != expected[r][c]]
                c, r = wrong[0]
                why = (f"{len(wrong)} of {width * height} pixels differ; first at ({c}, {r}): "
                       f"0x{rows[r][c]:06X} instead of 0x{expected[r][c]:06X}")
            if time.monotonic() > deadline:
                return why
            time.sleep(0.2)

    def send_close_request(self, window):
        """WM_DELETE_WINDOW, as a window manager sends it."""
        event = XEvent()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = xlib.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = xlib.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        xlib.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        xlib.XSync(self.display, 0)

    def press_return(self, window):
        """Focuses the window and types Return into it through XTEST."""
        self.xdotool("windowfocus", "--sync", str(window))
        self.xdotool("key", "--clearmodifiers", "Return")

    def resize(self, window, width, height):
        self.xdotool("windowsize", "--sync", str(window), str(width), str(height))
