#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The converter on a machine short of memory or file descriptors: batches run
# under address-space limits from 150 MB to 800 MB (ulimit -v), with and
# without --colours, and under 16 file descriptors (ulimit -n). Every run must
# end with exit 0 or 1 (no crash, no abort), every picture must be converted
# (a KPAL file) or named in a line of its own, every line must be one of the
# converter's, and nothing else may stay in the folder. Under 16 descriptors
# every picture must be converted. Prints one line a limit and a summary;
# exits 1 when any run broke the promise.
#
# Usage: scripts/resource-limits.sh CONVERTER [RUNS_PER_LIMIT] [WORKDIR]
#   (defaults: 3 runs, a fresh temporary folder that is removed afterwards)
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: scripts/resource-limits.sh CONVERTER [RUNS] [WORKDIR]" >&2; exit 2; }
converter=$(realpath "$1")
runs=${2:-3}
if [ -n "${3:-}" ]; then
  work=$(realpath -m "$3")
  rm -rf "$work"
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

# Fixtures: PNG files written with zlib alone. "few" pictures have at most
# 256 colours (converted as they are), "many" have more (for --colours).
python3 - "$work" <<'PY'
import os, struct, sys, zlib
root = sys.argv[1]
def png(path, w, h, colours, seed):
    distinct = []  # rows repeat after 61, so that large pictures are quick to make
    for y in range(min(h, 61)):
        row = bytearray([0])
        for x in range(w):
            c = (x * 7 + y * 13 + seed * 101) % colours
            row += bytes(((c * 37 + seed) & 255, (c * 11) & 255, (c >> 3) & 255))
        distinct.append(bytes(row))
    rows = [distinct[y % len(distinct)] for y in range(h)]
    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
                + chunk(b'IDAT', zlib.compress(b''.join(rows), 1)) + chunk(b'IEND', b''))
def batch(name, count, size, colours, large=None):
    folder = os.path.join(root, 'fixtures', name)
    os.makedirs(folder)
    for i in range(count):
        png(os.path.join(folder, 'p%04d.png' % i), size, size, colours, i)
    if large:
        png(os.path.join(folder, 'large.png'), large, large, colours, 999)
# The large pictures need some 100 MB (4000 x 4000) and 60 MB (2000 x 2000,
# reduced) of memory: the low limits leave no room for them.
batch('few', 12, 64, 200, large=4000)
batch('many', 12, 64, 1000, large=2000)
batch('fifty', 50, 32, 200)
batch('thousands', 5000, 8, 60)
PY

failures=0
# One run of the converter on a copy of a fixture folder under a limit; checks
# the promise and prints nothing unless it was broken.
check_run() {
  local label=$1 limit=$2 fixture=$3 must_convert=$4
  shift 4
  local dir=$work/run
  rm -rf "$dir"
  cp -r "$work/fixtures/$fixture" "$dir"
  local code=0
  (ulimit $limit && exec "$converter" "$@" "$dir"/*.png) >/dev/null 2>"$work/err" </dev/null || code=$?
  local problem=""
  case $code in 0|1) ;; *) problem="exit $code" ;; esac
  [ "$must_convert" = yes ] && [ $code -ne 0 ] && problem="$problem exit $code, not all converted"
  if grep -qv "^converter: $dir/" "$work/err"; then problem="$problem foreign line"; fi
  for f in "$dir"/*.png; do
    if [ -f "$f.kpal" ]; then
      [ "$(head -c 4 "$f.kpal")" = LAPK ] || problem="$problem $f.kpal is no KPAL file"
    elif ! grep -qF "converter: $f" "$work/err"; then
      problem="$problem $(basename "$f") neither converted nor named"
    fi
  done
  local others
  others=$(find "$dir" -type f ! -name '*.png' ! -name '*.png.kpal' | wc -l)
  [ "$others" -eq 0 ] || problem="$problem $others temporaries left"
  named=$(( named + $(wc -l <"$work/err") ))
  if [ -n "$problem" ]; then
    failures=$((failures + 1))
    echo "  BROKEN: $label ($limit $*):$problem; stderr: $(head -c 300 "$work/err" | tr '\n' '|')"
  fi
}

total=0
for mb in 150 200 250 300 350 400 450 500 550 600 650 700 750 800; do
  named=0
  for ((r = 0; r < runs; ++r)); do
    check_run "batch" "-v $((mb * 1024))" few no
    check_run "batch, --colours 16" "-v $((mb * 1024))" many no --colours 16
    total=$((total + 2))
  done
  echo "ulimit -v ${mb} MB: $((2 * runs)) runs, $named lines naming a picture"
done
named=0
check_run "50 files" "-n 16" fifty yes
check_run "50 files, --colours 16" "-n 16" many yes --colours 16
check_run "5000 files" "-n 16" thousands yes
total=$((total + 3))
echo "ulimit -n 16: 50 files, 12 reduced and 5000 files: $named lines"
echo "$total runs, $failures broke the promise"
[ "$failures" -eq 0 ]
