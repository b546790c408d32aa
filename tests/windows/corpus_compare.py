#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs converter.exe under Wine and the Linux converter on every file of the
conformance corpus, each in a folder of its own, and compares file by file:
the exit code, the stderr lines (the file is named by the same relative name
in both runs), the bytes of the KPAL file and that nothing else is left.

  corpus_compare.py WINE_RUN PREFIX CONVERTER_EXE LINUX_CONVERTER CORPUS_DIR [SOURCE_DIR]

Exits 0 when every file gives the same results, 1 when any differs, 77 (skip)
when the corpus is not there, or the Linux converter (unless
KPAL_WINDOWS_TESTS_REQUIRED is set: then 1), or when a source file in
SOURCE_DIR changed between the builds of the two programs (they would not be
built from the same code)."""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

# CI sets it: a missing piece of the build fails the test instead of skipping
# it. The corpus is not part of the build: without it the test skips, as every
# corpus test does.
SKIP = 1 if os.environ.get("KPAL_WINDOWS_TESTS_REQUIRED") else 77
NO_CORPUS = 77


def run(command, folder, name, timeout):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    try:
        p = subprocess.run(command + [name], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=timeout)
        code, err = p.returncode, p.stderr
    except subprocess.TimeoutExpired:
        code, err = "timeout", b""
    left = sorted(set(os.listdir(folder)) - {name, name + ".kpal", PALETTE, SAVED})
    out_path = os.path.join(folder, name + ".kpal")
    output = open(out_path, "rb").read() if os.path.exists(out_path) else None
    saved_path = os.path.join(folder, SAVED)
    if os.path.exists(saved_path):
        output = (output, open(saved_path, "rb").read())
    return code, err, output, left


# Options that change colours go through libimagequant and the mapping code,
# whose results must not depend on the system either; they are tried on the
# PNG and JPEG files, where most pictures have more colours than they allow.
# The palette workflows too: a palette file read, one written, the
# transparent colour's place in a dithered reduction, a shared palette.
PALETTE = "palette.hex"  # written beside the picture for the runs that name it
PALETTE_TEXT = b"000000\nffffff\n#ff0000\nFF00FF00\n0000ff\n808080\n"
SAVED = "saved.gpl"      # compared byte for byte where a run writes it
COLOUR_OPTIONS = (["--colours", "64"],
                  ["--transparent", "FF00FF", "--colours", "16", "--no-dither"],
                  ["--transparent", "FF00FF", "--colours", "16", "--save-palette", SAVED],
                  ["--colours", "32", "--shared"],
                  ["--palette", PALETTE, "--transparent", "000000"])


def prepare(folder, source, name, command):
    os.makedirs(folder)
    shutil.copyfile(source, os.path.join(folder, name))
    if PALETTE in command:
        with open(os.path.join(folder, PALETTE), "wb") as f:
            f.write(PALETTE_TEXT)


def compare(job):
    source, work, windows, linux = job
    name = os.path.basename(source)
    results = []
    for side, command, timeout in (("linux", linux, 120), ("windows", windows, 240)):
        folder = os.path.join(work, side)
        prepare(folder, source, name, command)
        results.append(run(command, folder, name, timeout))
        # Under heavy load Wine itself now and then fails to start a program
        # (a loader assertion, a lost server connection): the converter is
        # deterministic, so a Windows result unlike Linux's is taken again
        # once before it counts.
        if side == "windows" and results[1][:3] != results[0][:3]:
            shutil.rmtree(folder, ignore_errors=True)
            prepare(folder, source, name, command)
            results[1] = run(command, folder, name, timeout)
    shutil.rmtree(work, ignore_errors=True)
    (lc, le, lo, ll), (wc, we, wo, wl) = results
    problems = []
    if lc != wc:
        problems.append(f"exit code {lc} on Linux, {wc} on Windows")
    if le != we:
        problems.append(f"stderr differs: Linux {le!r}, Windows {we!r}")
    if lo != wo:
        problems.append("KPAL bytes differ" if lo and wo else
                        f"KPAL file {'only on Linux' if lo else 'only on Windows'}")
    if ll or wl:
        problems.append(f"left behind: Linux {ll}, Windows {wl}")
    return lc, problems


def changed_between(root, since, until):
    """A source file of the programs changed between the two times, or None."""
    # The platform layer's implementations belong to one system each; its
    # interfaces to both.
    for part in ("base", "format", "platform", "converter"):
        for d, subfolders, fs in os.walk(os.path.join(root, part)):
            if part == "platform":
                subfolders.clear()
            for f in fs:
                path = os.path.join(d, f)
                if f.endswith((".cpp", ".hpp", ".txt")) and since < os.path.getmtime(path) < until:
                    return os.path.relpath(path, root)
    return None


def main():
    if len(sys.argv) not in (6, 7):
        print(__doc__, file=sys.stderr)
        return 2
    wine_run, prefix, exe, linux, corpus = sys.argv[1:6]
    if not os.path.isdir(corpus):
        print(f"corpus_compare: no corpus at {corpus}; skipped")
        return NO_CORPUS
    if not os.access(linux, os.X_OK):
        print(f"corpus_compare: no Linux converter at {linux} (build it, or set KPAL_LINUX_CONVERTER); skipped")
        return SKIP
    if len(sys.argv) == 7:
        times = sorted([(os.path.getmtime(linux), linux), (os.path.getmtime(exe), exe)])
        changed = changed_between(sys.argv[6], times[0][0], times[1][0])
        if changed:
            print(f"corpus_compare: {changed} changed after {times[0][1]} was built and before "
                  f"{times[1][1]} was; rebuild the older one; skipped")
            return SKIP
    files = sorted(os.path.join(d, f) for d, _, fs in os.walk(corpus) for f in fs)
    windows = [wine_run, "--prefix", prefix, exe]
    same, written, differing = 0, 0, []
    with tempfile.TemporaryDirectory(prefix="kpal-corpus-") as tmp:
        jobs = [(f, os.path.join(tmp, str(i)), windows, [linux]) for i, f in enumerate(files)]
        coloured = [f for f in files if os.path.relpath(f, corpus).split(os.sep)[0] in ("png", "jpeg")]
        for k, options in enumerate(COLOUR_OPTIONS):
            # The palette workflows on every fourth file: the same code as above,
            # other entry points.
            some = coloured if k < 2 else coloured[k % 4::4]
            jobs += [(f, os.path.join(tmp, f"o{k}-{i}"), windows + options, [linux] + options)
                     for i, f in enumerate(some)]
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            for job, (code, problems) in zip(jobs, pool.map(compare, jobs)):
                if problems:
                    options = " ".join(job[3][1:])
                    differing.append((os.path.relpath(job[0], corpus) + (f" ({options})" if options else ""), problems))
                else:
                    same += 1
                    written += code == 0
    for path, problems in differing:
        print(f"DIFFERS {path}: " + "; ".join(problems))
    print(f"corpus_compare: {len(files)} files, {len(jobs)} runs with and without colour options, "
          f"{same} the same ({written} converted, "
          f"{same - written} refused alike), {len(differing)} differing")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
