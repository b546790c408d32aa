#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Configures and builds the project. Usage: scripts/build.sh [BUILD_DIR] [CMAKE_ARGS...]
# KPAL_TARGETS="a b" builds only those targets.
# KPAL_BUILD_LOG=FILE writes the configure and build output to FILE instead of
# the terminal and shows it only when the build fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
shift || true
jobs=$(nproc 2>/dev/null || echo 2)
extra=()
[ "${CI:-}" = true ] && extra+=(-DKPAL_WERROR=ON)
targets=()
for t in ${KPAL_TARGETS:-}; do targets+=(--target "$t"); done

if [ -z "${KPAL_BUILD_LOG:-}" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "${extra[@]}" "$@" >/dev/null
  cmake --build "$build" -j "$jobs" "${targets[@]}"
  exit 0
fi

log=$KPAL_BUILD_LOG
mkdir -p "$(dirname "$log")"
if ! {
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "${extra[@]}" "$@" &&
  cmake --build "$build" -j "$jobs" "${targets[@]}"
} > "$log" 2>&1; then
  cat "$log" >&2
  echo "build.sh: the build in $build failed; its output above is also in $log" >&2
  exit 1
fi
echo "Built $build (output in $log)"
