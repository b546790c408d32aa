#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up, builds and runs every test through CTest.
# Usage: scripts/test.sh [BUILD_DIR] [CMAKE_ARGS...]   (default build dir: build)
# The build's output goes to BUILD_DIR/build.log and is shown only when the
# build fails; the run ends with CTest's summary: the pass line, then the
# tests that did not run (skipped) and those that failed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
shift || true
"$root/scripts/setup.sh"
mkdir -p "$build"
build=$(cd "$build" && pwd)
KPAL_BUILD_LOG="$build/build.log" "$root/scripts/build.sh" "$build" "$@"
# The tests that read the conformance images skip themselves without them,
# and the replays of the images through the fuzz targets are not set up.
corpus=$(realpath -m "$root/../shared/corpus")
if [ ! -d "$corpus" ]; then
  echo "No conformance images in $corpus: the tests that need them are skipped (listed at the end)."
fi
# Sanitizer builds: LeakSanitizer leaves out libimagequant's own losses
# (tests/sanitize/lsan-suppressions.txt) and reports every other leak.
export LSAN_OPTIONS="suppressions=$root/tests/sanitize/lsan-suppressions.txt:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
jobs=$(nproc 2>/dev/null || echo 2)
cd "$build"
exec ctest --output-on-failure -j "$jobs"
