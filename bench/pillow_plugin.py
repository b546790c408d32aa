# SPDX-License-Identifier: GPL-3.0-or-later
"""Opening KPAL files with the Pillow plug-in beside libkpal reading them.

    python3 bench/pillow_plugin.py [--runs N] LIBKPAL.so FILE.kpal...

All in this one process: libkpal's kpal_read_file (through ctypes, into fresh
memory every run), libkpal's kpal_decode alone (the file already in memory,
into one buffer), and Image.open(FILE).load() with kpal_pillow, through
libkpal (the library given) and with its Python code. Prints a table of the
medians of N runs (default 9) after one warm-up, with the ratios to
kpal_read_file, and one line for each file that misses the goal: the plug-in
(through libkpal where it loads it, otherwise its Python code) within 3 x
kpal_read_file's time. kpal_bench runs it on its own KPAL files. Not part of
the test run.
"""

import argparse
import ctypes
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "plugins", "pillow"))

GOAL = 3.0  # the plug-in at most this many times libkpal's kpal_read_file


def median_ms(action, runs):
    action()
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1000


def bind(library):
    kpal = ctypes.CDLL(library)
    size_t, pointer = ctypes.c_size_t, ctypes.c_void_p
    kpal.kpal_read_file.argtypes = [ctypes.c_char_p, pointer, pointer]
    kpal.kpal_free.argtypes = [pointer]
    kpal.kpal_decode.argtypes = [ctypes.c_char_p, size_t, pointer, pointer, size_t]
    return kpal


def measure(kpal, kpal_pillow, path, runs):
    """The four medians in ms for one file, and what the file is."""
    from PIL import Image

    info = ctypes.create_string_buffer(4096)  # more than a kpal_info needs
    indices = ctypes.c_void_p()

    def read_file():
        status = kpal.kpal_read_file(path.encode(), info, ctypes.byref(indices))
        if status != 0:
            sys.exit(f"libkpal: status {status} for {path}")
        kpal.kpal_free(indices)

    with open(path, "rb") as f:
        data = f.read()
    width = int.from_bytes(data[4:6], "little")
    height = int.from_bytes(data[6:8], "little")
    pixels = width * height
    decoded = ctypes.create_string_buffer(pixels)

    def decode_alone():
        if kpal.kpal_decode(data, len(data), info, decoded, pixels) != 0:
            sys.exit(f"libkpal: kpal_decode fails for {path}")

    def pillow():
        with Image.open(path) as im:
            im.load()

    native = median_ms(read_file, runs)
    alone = median_ms(decode_alone, runs)
    kpal_pillow.PURE_PYTHON = False
    through = median_ms(pillow, runs) if kpal_pillow.libkpal else None
    kpal_pillow.PURE_PYTHON = True
    python = median_ms(pillow, runs)
    kpal_pillow.PURE_PYTHON = False
    kind = {0: "raw", 1: "run-length"}.get(data[8], f"encoding {data[8]}")
    return f"{width} × {height} {kind}", native, alone, through, python


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("library")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    os.environ.setdefault("KPAL_LIBRARY", os.path.abspath(args.library))
    import kpal_pillow  # registers the format; loads the library named above

    kpal = bind(args.library)
    loaded = getattr(kpal_pillow.libkpal, "_name", None) if kpal_pillow.libkpal else None
    print(
        f"\nThe Pillow plug-in (plugins/pillow) beside libkpal ({args.library}), in one "
        f"process, medians of {args.runs} runs after a warm-up, in ms; x = against libkpal's "
        f"kpal_read_file. The plug-in works through "
        f"{loaded or 'no libkpal (it did not load one)'}.\n"
    )
    print(
        "| file | picture | libkpal kpal_read_file | kpal_decode alone | plug-in through libkpal "
        "| x | plug-in Python code | x |"
    )
    print("|---|---|--:|--:|--:|--:|--:|--:|")
    missed = []
    for path in args.files:
        picture, native, alone, through, python = measure(kpal, kpal_pillow, path, args.runs)
        shown = "-" if through is None else f"{through:.2f}"
        ratio = "-" if through is None else f"{through / native:.1f}"
        print(
            f"| {os.path.basename(path)} | {picture} | {native:.2f} | {alone:.2f} | {shown} | "
            f"{ratio} | {python:.2f} | {python / native:.1f} |"
        )
        used = python if through is None else through
        if used > GOAL * native:
            how = "with its Python code" if through is None else "through libkpal"
            missed.append(f"  {os.path.basename(path)}: plug-in {how} {used / native:.1f} x > 3")
    print("\nGoals (Pillow plug-in): the plug-in (through libkpal) <= 3 x libkpal's kpal_read_file.")
    print("\n".join(missed) if missed else "  all met")


if __name__ == "__main__":
    main()
