# SPDX-License-Identifier: GPL-3.0-or-later
"""converter --frames against Pillow's composed frames (seek(i), convert("RGB"))
on every animated GIF of the corpus whose frames have at most 256 colours
together. Usage: gif_frames_pillow.py CONVERTER KPAL-EXPORT CORPUS/gif
Exits 77 (skipped) without the corpus or without Pillow."""
import os
import shutil
import subprocess
import sys
import tempfile

try:
    from PIL import Image
except ImportError:
    sys.exit(77)

# Where Pillow shows an animation otherwise, on purpose: it grows the screen
# only from the frame that reaches past it on, so earlier frames are smaller;
# and it reads a frame after bytes that begin no block, where the converter
# ends the file.
DIFFERENT = {
    "pillow/test_extents.gif": "the screen grows from the second frame on",
    "pillow/test_extents_transparency.gif": "a second frame after a stray header",
}


def pillow_frames(path):
    im = Image.open(path)
    frames = []
    for i in range(im.n_frames):
        im.seek(i)
        frames.append(im.convert("RGB"))
    return frames


def main():
    converter, export, corpus = sys.argv[1:4]
    index = os.path.join(corpus, "INDEX.tsv")
    if not os.path.exists(index):
        return 77
    files = frames = equal = 0
    faults = []
    work = tempfile.mkdtemp()
    try:
        for line in open(index, encoding="utf-8"):
            f = line.rstrip("\n").split("\t")
            if line.startswith("#") or len(f) < 6 or f[2] != "yes" or not f[5].isdigit():
                continue
            if int(f[5]) < 2 or f[0] in DIFFERENT:
                continue
            try:
                expected = pillow_frames(os.path.join(corpus, f[0]))
            except Exception:  # Pillow cannot show it: nothing to compare with
                continue
            colours = set()
            for frame in expected:
                colours.update(c for _, c in frame.getcolors(1 << 24))
            if len(colours) > 256:
                continue
            gif = os.path.join(work, "in.gif")
            shutil.copy(os.path.join(corpus, f[0]), gif)
            run = subprocess.run([converter, "--frames", gif], capture_output=True, timeout=120)
            files += 1
            if run.returncode != 0:
                faults.append(f"{f[0]}: exit {run.returncode}: {run.stderr!r}")
                continue
            digits = len(str(len(expected) - 1))
            for i, frame in enumerate(expected):
                frames += 1
                kpal = os.path.join(work, "in.gif.%0*d.kpal" % (digits, i))
                if not os.path.exists(kpal):
                    faults.append(f"{f[0]}: frame {i}: no file")
                    continue
                subprocess.run([export, "-o", kpal + ".png", kpal], check=True, timeout=60)
                mine = Image.open(kpal + ".png").convert("RGB")
                if mine.size == frame.size and mine.tobytes() == frame.tobytes():
                    equal += 1
                else:
                    faults.append(f"{f[0]}: frame {i} differs")
            for name in os.listdir(work):
                os.remove(os.path.join(work, name))
    finally:
        shutil.rmtree(work)
    print(f"gif frames against Pillow: {files} files, {frames} frames, {equal} equal")
    for fault in faults:
        print(fault)
    return 0 if not faults and files > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
