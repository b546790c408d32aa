#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""viewer.exe under Wine in a private Xvfb: what the window shows, pixel for
pixel, how it follows a resize, the boxes it shows (each dismissed with Return
through XTEST), and that a close request ends it with exit code 0.

  window_test.py WINE_RUN PREFIX CONVERTER_EXE VIEWER_EXE

The pictures are made as BMP files and converted by converter.exe. Exits 0
when every case passes, 1 when one fails, 77 (skip) without Xvfb or xdotool."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession  # noqa: E402

WINDOW_SECONDS = 30
EXIT_SECONDS = 15

# CI sets it: a missing piece fails the test instead of skipping it.
SKIP = 1 if os.environ.get("KPAL_WINDOWS_TESTS_REQUIRED") else 77


def bmp24(width, height, colour):
    """A bottom-up 24-bit BMP; colour(x, y) is 0xRRGGBB, row 0 at the top."""
    row_size = (width * 3 + 3) & ~3
    data = bytearray()
    for y in range(height - 1, -1, -1):
        for x in range(width):
            c = colour(x, y)
            data += bytes((c & 0xFF, (c >> 8) & 0xFF, c >> 16))
        data += b"\0" * (row_size - width * 3)
    header = b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return header + info + bytes(data)


def shown(width, height, colour, window_width, window_height, face):
    """The rows the inner area shows: the picture where it reaches, the face colour elsewhere."""
    return [[colour(x, y) if x < width and y < height else face for x in range(window_width)]
            for y in range(window_height)]


class Session:
    def __init__(self, wine_run, prefix, converter, viewer, folder):
        self.wine_run, self.prefix, self.converter, self.viewer = wine_run, prefix, converter, viewer
        self.folder = folder
        self.server = xsession.PrivateXServer()
        self.failures = []
        self.face = self.face_colour()

    def wine(self, program, args, display=None, **kw):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        if display:
            env["DISPLAY"] = display
        return subprocess.Popen([self.wine_run, "--prefix", self.prefix, program, *args], env=env, **kw)

    def face_colour(self):
        """COLOR_BTNFACE as this Wine prefix has it (Windows 10 has 240, 240, 240)."""
        p = self.wine("reg", ["query", r"HKCU\Control Panel\Colors", "/v", "ButtonFace"],
                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        out, _ = p.communicate(timeout=60)
        for line in out.splitlines():
            words = line.split()
            if words[:2] == ["ButtonFace", "REG_SZ"] and len(words) == 5:
                r, g, b = (int(v) for v in words[2:])
                return r << 16 | g << 8 | b
        return 0xF0F0F0

    def kpal_of(self, name, width, height, colour):
        """Converts a BMP made here with converter.exe; returns the KPAL file's path."""
        bmp = os.path.join(self.folder, name + ".bmp")
        with open(bmp, "wb") as f:
            f.write(bmp24(width, height, colour))
        p = self.wine(self.converter, ["Z:" + bmp], stderr=subprocess.PIPE)
        _, err = p.communicate(timeout=60)
        if p.returncode != 0:
            raise RuntimeError(f"converter.exe {bmp}: exit {p.returncode}: {err!r}")
        return bmp + ".kpal"

    def start_viewer(self, kpal):
        err = open(os.path.join(self.folder, "viewer.err"), "w+b")
        process = self.wine(self.viewer, ["Z:" + kpal], display=self.server.name,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        return process, err

    def check(self, ok, what):
        if not ok:
            self.failures.append(what)
            print(f"    FAILED: {what}")
        return ok

    def viewer_window(self):
        """The viewer's inner area once it is mapped: 500 x 500 pixels, just
        inside a frame whose outer corner is at the screen's top-left."""
        window = self.server.find_window("Viewer", WINDOW_SECONDS)
        if not self.check(window is not None, "the Viewer window appears"):
            return None, None
        x, y, w, h = self.server.geometry(window)
        self.check((w, h) == (500, 500), f"inner area 500 x 500 (it is {w} x {h})")
        self.check(0 < x <= 16 and 0 < y <= 64, f"outer frame at 0, 0 (inner area at {x}, {y})")
        return window, (x, y)

    def expect_screen(self, at, rows, what):
        why = self.server.wait_for_screen(at[0], at[1], rows, WINDOW_SECONDS)
        self.check(why == "", f"{what}: {why}")

    def close_and_expect_exit(self, window, process, code):
        self.server.send_close_request(window)
        self.expect_exit(process, code)

    def expect_exit(self, process, code):
        try:
            got = process.wait(EXIT_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            got = "still running"
        self.check(got == code, f"exit code {code} (got {got})")

    def stderr_of(self, err):
        err.seek(0)
        return err.read().decode(errors="replace")

    # ---- the cases ----

    def largest_picture_within_the_memory_bound(self):
        kpal = os.path.join(self.folder, "largest.kpal")
        pixels = largest_kpal(kpal, 0x3399CC)
        process, err = self.start_viewer(kpal)
        window, at = self.viewer_window()
        if not window:
            process.kill()
            return
        self.expect_screen(at, [[0x3399CC] * 500 for _ in range(500)], "the largest picture's corner")
        peak = peak_memory_kb(process.pid)
        self.close_and_expect_exit(window, process, 0)
        # Four bytes a pixel would be a full colour copy of the picture; the
        # viewer holds one index byte a pixel and little else.
        limit = pixels * 4 // 1024
        print(f"    peak memory of viewer.exe: {peak // 1024} MiB for {pixels} pixels")
        self.check(0 < peak < limit, f"peak memory {peak} kB below {limit} kB")
        os.remove(kpal)

    def small_picture_on_the_face_colour(self):
        palette = [0xFF0000, 0x00FF00, 0x0000FF, 0x563412, 0xFFFFFF]

        def colour(x, y):
            return palette[(x * 2 + y * 3) % 5]

        kpal = self.kpal_of("small", 100, 50, colour)
        process, err = self.start_viewer(kpal)
        window, at = self.viewer_window()
        if window:
            self.expect_screen(at, shown(100, 50, colour, 500, 500, self.face), "100 x 50 at the top-left")
            self.close_and_expect_exit(window, process, 0)
        else:
            process.kill()
        self.check(self.stderr_of(err) == "", f"nothing on stderr ({self.stderr_of(err)!r})")

    def large_picture_is_cut_and_follows_the_size(self):
        palette = [(i * 0x3B1F07) & 0xFFFFFF for i in range(256)]

        def colour(x, y):
            return palette[(x // 37 + y * 11) % 256]

        kpal = self.kpal_of("large", 800, 600, colour)
        process, _ = self.start_viewer(kpal)
        window, at = self.viewer_window()
        if not window:
            process.kill()
            return
        self.expect_screen(at, shown(800, 600, colour, 500, 500, self.face), "cut at 500 x 500")
        for width, height in ((900, 700), (300, 200)):
            self.server.resize(window, width, height)
            self.expect_screen(at, shown(800, 600, colour, width, height, self.face),
                               f"after a resize to {width} x {height}")
        self.close_and_expect_exit(window, process, 0)

    def data_ending_early_shows_the_box_then_the_window(self):
        kpal = self.kpal_of("short", 60, 40, lambda x, y: [0xFF0000, 0x00FF00][(x // 7 + y) % 2])
        with open(kpal, "r+b") as f:
            f.truncate(os.path.getsize(kpal) - 10)
        process, err = self.start_viewer(kpal)
        box = self.server.find_window("Error", WINDOW_SECONDS)
        if self.check(box is not None, "the box Error appears"):
            self.check(self.server.find_window("Viewer", 0.1) is None, "no window before the box is dismissed")
            self.server.press_return(box)
        window, _ = self.viewer_window()
        if window:
            self.close_and_expect_exit(window, process, 0)
        else:
            process.kill()
        line = f"viewer: Z:{kpal}: Error: Not enough data!\n"
        self.check(self.stderr_of(err) == line, f"stderr {line!r} (got {self.stderr_of(err)!r})")

    def wrong_magic_shows_its_box_and_no_window(self):
        kpal = self.kpal_of("magic", 2, 2, lambda x, y: 0x123456)
        with open(kpal, "r+b") as f:
            f.seek(3)
            f.write(b"X")
        process, err = self.start_viewer(kpal)
        box = self.server.find_window("Fehler", WINDOW_SECONDS)
        if self.check(box is not None, "the box Fehler appears"):
            self.server.press_return(box)
        self.expect_exit(process, 1)
        self.check(self.server.find_window("Viewer", 0.1) is None, "no Viewer window")
        line = f"viewer: Z:{kpal}: Fehler: Kein richtiges KPAL-File.\n"
        self.check(self.stderr_of(err) == line, f"stderr {line!r} (got {self.stderr_of(err)!r})")


def largest_kpal(path, colour):
    """A 32767 x 32767 KPAL file of one colour: run-length pairs of 254 pixels."""
    side = 32767
    pixels = side * side
    runs, rest = divmod(pixels, 254)
    data = bytes((254, 0)) * runs + (bytes((rest, 0)) if rest else b"")
    header = b"LAPK" + struct.pack("<hhBHIB", side, side, 1, 19, len(data), 1)
    palette = bytes((colour >> 16, (colour >> 8) & 0xFF, colour & 0xFF))
    with open(path, "wb") as f:
        f.write(header + palette + data)
    return pixels


def peak_memory_kb(pid):
    """The peak resident memory of a running process (Wine runs a Windows
    program in one process of its own)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    for tool in ("Xvfb", "xdotool"):
        if not shutil.which(tool):
            print(f"window_test: {tool} is not installed (scripts/windows/debian-packages.txt); skipped")
            return SKIP
    wine_run, prefix, converter, viewer = sys.argv[1:]
    cases = ["small_picture_on_the_face_colour", "large_picture_is_cut_and_follows_the_size",
             "data_ending_early_shows_the_box_then_the_window", "wrong_magic_shows_its_box_and_no_window",
             "largest_picture_within_the_memory_bound"]
    failed = []
    with tempfile.TemporaryDirectory(prefix="kpal-window-") as folder:
        session = Session(wine_run, prefix, converter, viewer, folder)
        try:
            for case in cases:
                print(f"[ RUN  ] {case}", flush=True)
                before = len(session.failures)
                t0 = time.monotonic()
                getattr(session, case)()
                ok = len(session.failures) == before
                print(f"[ {'OK' if ok else 'FAILED'} ] {case} ({time.monotonic() - t0:.1f} s)", flush=True)
                if not ok:
                    failed.append(case)
        finally:
            session.server.close()
            # Wine's own processes of this prefix knew this X server only.
            subprocess.run(["wineserver", "-k"], env={**os.environ, "WINEPREFIX": os.path.abspath(prefix)},
                           timeout=60, check=False)
    print(f"window_test: {len(cases) - len(failed)} of {len(cases)} cases passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
