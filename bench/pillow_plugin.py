# SPDX-License-Identifier: GPL-3.0-or-later
"""Opening a KPAL file with the Pillow plug-in beside libkpal reading it.

    python3 bench/pillow_plugin.py LIBKPAL.so FILE.kpal [RUNS]

Both in this one process, each into fresh memory every run: libkpal's
kpal_read_file (through ctypes) and Image.open(FILE).load() with kpal_pillow.
Prints the median of RUNS runs (default 9) after one warm-up, and the ratio.
Not part of the test run.
"""

import ctypes
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "plugins", "pillow"))

import kpal_pillow  # noqa: E402  (registers the format)
from PIL import Image  # noqa: E402


def median_ms(action, runs):
    action()
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1000


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    library, path = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) == 4 else 9
    kpal = ctypes.CDLL(library)
    kpal.kpal_read_file.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_void_p]
    info = ctypes.create_string_buffer(4096)  # more than a kpal_info needs
    indices = ctypes.c_void_p()

    def libkpal():
        status = kpal.kpal_read_file(path.encode(), info, ctypes.byref(indices))
        if status != 0:
            sys.exit(f"libkpal: status {status} for {path}")
        kpal.kpal_free(indices)

    def pillow():
        with Image.open(path) as im:
            im.load()

    native = median_ms(libkpal, runs)
    plugin = median_ms(pillow, runs)
    print(f"{path}: libkpal {native:.1f} ms, Pillow plug-in {plugin:.1f} ms, {plugin / native:.1f} x")


if __name__ == "__main__":
    main()
