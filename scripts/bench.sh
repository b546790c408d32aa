#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The benchmark: installs what it needs (as root), builds a Release tree with
# the benchmark programs in build-bench, makes the input pictures there and
# prints its tables: decode floor, converter (on all cores and on two),
# ImageMagick, Pillow and the viewer's rebuild side by side; the Pillow
# plug-in beside libkpal; colour reduction of a photo-like picture by the
# converter, pngquant, ImageMagick and Pillow on 1, 4 and all cores, with the
# error of each; a sprite set on one palette. Not part of the test run.
#
# Usage: scripts/bench.sh [--runs N] [--large] [--only NAME] [--cores LIST]
#                         [--converter PATH]
#   --runs N    timed runs per program and input after one warm-up (default 7;
#               ImageMagick and the colour-reduction tables take at most 3)
#   --large     also the 16384 × 16384 picture (about a minute more)
#   --only NAME only the inputs whose file name contains NAME ("photo": only
#               the colour-reduction table; "sprites", "pillow": only theirs)
#   --cores LIST the core counts of the colour-reduction table, such as 1,4,all
#               (default: 1, 4 and all; the converter also on 8)
#   --converter PATH measure this converter (a build of another branch)
#               instead of the one built here
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-bench

# scripts/debian-packages.txt lists the peers too: ImageMagick, pngquant, Pillow.
"$root/scripts/setup.sh"
missing=()
[ -x /usr/bin/convert ] || missing+=(imagemagick)
[ -x /usr/bin/pngquant ] || missing+=(pngquant)
/usr/bin/python3 -c 'import PIL' 2>/dev/null || missing+=(python3-pil)
if [ ${#missing[@]} -ne 0 ]; then
  echo "bench: the distribution's ${missing[*]} missing. Install with:  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKPAL_BENCH=ON -DKPAL_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target kpal_bench >/dev/null
exec "$build/bench/kpal_bench" --work "$build/bench-work" "$@"
