#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Interrupts a batch of 30 pictures at random moments and counts what each
# interruption left: temporaries, outputs that are neither the earlier file
# nor the finished one, earlier outputs lost, and lines on stderr (a thread
# that saw the handler's removals and reported them). SIGINT, SIGTERM and
# SIGHUP must leave nothing; SIGKILL leaves nothing where the file system
# offers files without a name (ext4, tmpfs, xfs, btrfs) but a finished copy
# killed between its link and the rename over an earlier output, which the
# next run in the folder removes (counted after one more run).
#
# Usage: scripts/measure-interrupts.sh CONVERTER [TRIALS] [FOLDER]
#   TRIALS a signal (default 25); FOLDER the file system to work in (default
#   a fresh folder under /tmp); KPAL_SIGNALS the signals (default INT TERM HUP
#   KILL). Prints one line a signal and exits 1 when any trial left
#   something (for SIGKILL: something the next run did not remove).
set -euo pipefail
set -m  # background jobs as in a terminal: SIGINT is not ignored there
[ $# -ge 1 ] || { echo "usage: scripts/measure-interrupts.sh CONVERTER [TRIALS] [FOLDER]" >&2; exit 2; }
converter=$(realpath "$1")
trials=${2:-25}
base=$(mktemp -d "${3:-/tmp}/kpal-interrupts-XXXXXX")
trap 'rm -rf "$base"' EXIT

# 30 pictures of noise in 256 colours (8-bit bitmaps), 256 x 256 to 1024 x 1024.
python3 - "$base/pictures" <<'PY'
import os, random, struct, sys
out = sys.argv[1]
os.makedirs(out)
random.seed(18)
pal = b''.join(struct.pack('<BBBB', i, i * 3 % 256, i * 7 % 256, 0) for i in range(256))
for k in range(30):
    w = h = 256 * (1 + k % 4)
    pix = random.randbytes(w * h)
    off = 14 + 40 + len(pal)
    head = b'BM' + struct.pack('<IHHI', off + len(pix), 0, 0, off)
    head += struct.pack('<IiiHHIIiiII', 40, w, h, 1, 8, 0, len(pix), 0, 0, 256, 0)
    open(os.path.join(out, 'p%02d.bmp' % k), 'wb').write(head + pal + pix)
PY
mkdir "$base/reference"
cp "$base"/pictures/*.bmp "$base/reference/"
start=$(date +%s%N)
env -u DISPLAY -u WAYLAND_DISPLAY "$converter" "$base"/reference/*.bmp
took_ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "one batch takes ${took_ms} ms; interrupted at random moments within it"

status=0
for signal in ${KPAL_SIGNALS:-INT TERM HUP KILL}; do
  left=0 partial=0 lost=0 lines=0 finished=0 still=0
  for ((t = 0; t < trials; t++)); do
    dir="$base/run"
    rm -rf "$dir"
    mkdir "$dir"
    cp "$base"/pictures/*.bmp "$dir/"
    # Half the pictures have an earlier output, which must survive.
    for f in "$dir"/p?[02468].bmp; do printf earlier >"$f.kpal"; done
    env -u DISPLAY -u WAYLAND_DISPLAY "$converter" "$dir"/*.bmp 2>"$base/err" &
    pid=$!
    sleep "$(awk -v r="$RANDOM" -v ms="$took_ms" 'BEGIN { printf "%.4f", r / 32768 * ms / 1000 }')"
    kill -s "$signal" "$pid" 2>/dev/null || true
    code=0
    wait "$pid" || code=$?
    [ "$code" -eq 0 ] && finished=$((finished + 1))
    [ -s "$base/err" ] && lines=$((lines + 1))
    for f in "$dir"/*; do
      name=${f##*/}
      case "$name" in
        *.bmp) ;;
        *.bmp.kpal)
          if cmp -s "$f" "$base/reference/$name"; then :
          elif [ "$(cat "$f")" = earlier ]; then :
          else partial=$((partial + 1)); fi ;;
        *) left=$((left + 1)); echo "left: $name" >&2 ;;
      esac
    done
    for f in "$dir"/p?[02468].bmp; do [ -e "$f.kpal" ] || lost=$((lost + 1)); done
    # The next run in the folder removes what a run killed outright left.
    env -u DISPLAY -u WAYLAND_DISPLAY "$converter" "$dir/p00.bmp" 2>/dev/null
    for f in "$dir"/*; do
      case "${f##*/}" in *.bmp | *.bmp.kpal) ;; *) still=$((still + 1)) ;; esac
    done
  done
  echo "SIG$signal: $trials trials ($finished finished first): $left left behind, $partial partial outputs, $lost earlier outputs lost, $lines runs with lines on stderr, $still left after the next run"
  [ $((partial + lost + lines + still)) -eq 0 ] || status=1
  [ "$signal" = KILL ] || [ "$left" -eq 0 ] || status=1
done
exit $status
