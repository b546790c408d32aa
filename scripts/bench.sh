#!/usr/bin/env bash
# The benchmark: installs what it needs (as root), builds a Release tree with
# the benchmark programs in build-bench, makes the input pictures there and
# prints one table: decode floor, converter, ImageMagick and the viewer's
# rebuild, side by side. Not part of the test run.
#
# Usage: scripts/bench.sh [--runs N] [--large] [--only NAME]
#   --runs N    timed runs per program and input after one warm-up (default 7)
#   --large     also the 16384 × 16384 picture (about a minute more)
#   --only NAME only the inputs whose file name contains NAME
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-bench

"$root/scripts/setup.sh"
# ImageMagick is the peer the converter is measured against.
if ! [ -x /usr/bin/convert ]; then
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends imagemagick >/dev/null
  else
    echo "ImageMagick is missing. Install it with:  sudo apt-get install -y imagemagick" >&2
    exit 1
  fi
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKPAL_BENCH=ON -DKPAL_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target kpal_bench >/dev/null
exec "$build/bench/kpal_bench" --work "$build/bench-work" "$@"
