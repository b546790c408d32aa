# SPDX-License-Identifier: GPL-3.0-or-later
"""Opening a KPAL file with the Pillow plug-in beside libkpal reading it.

    python3 bench/pillow_plugin.py LIBKPAL.so FILE.kpal [RUNS]

All in this one process: libkpal's kpal_read_file (through ctypes, into fresh
memory every run), libkpal's kpal_decode alone (the file already in memory,
into one buffer), and Image.open(FILE).load() with kpal_pillow, through
libkpal (the library given) and with its Python code. Prints the median of
RUNS runs (default 9) after one warm-up, and the ratios. Not part of the test
run.
"""

import ctypes
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "plugins", "pillow"))
if len(sys.argv) > 1:
    os.environ.setdefault("KPAL_LIBRARY", os.path.abspath(sys.argv[1]))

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

    with open(path, "rb") as f:
        data = f.read()
    pixels = int.from_bytes(data[4:6], "little") * int.from_bytes(data[6:8], "little")
    decoded = ctypes.create_string_buffer(pixels)
    size_t, pointer = ctypes.c_size_t, ctypes.c_void_p
    kpal.kpal_decode.argtypes = [ctypes.c_char_p, size_t, pointer, pointer, size_t]

    def decode_alone():
        if kpal.kpal_decode(data, len(data), info, decoded, pixels) != 0:
            sys.exit(f"libkpal: kpal_decode fails for {path}")

    def pillow():
        with Image.open(path) as im:
            im.load()

    native = median_ms(libkpal, runs)
    alone = median_ms(decode_alone, runs)
    kpal_pillow.PURE_PYTHON = False
    through = median_ms(pillow, runs) if kpal_pillow.libkpal else float("nan")
    kpal_pillow.PURE_PYTHON = True
    python = median_ms(pillow, runs)
    print(
        f"{path}: libkpal kpal_read_file {native:.2f} ms, kpal_decode alone {alone:.2f} ms; "
        f"plug-in through libkpal {through:.2f} ms ({through / native:.1f} x, {through / alone:.1f} x), "
        f"with its Python code {python:.2f} ms ({python / native:.1f} x, {python / alone:.1f} x)"
    )


if __name__ == "__main__":
    main()
