#!/usr/bin/env bash
# Sets up, builds and runs every test through CTest.
# Usage: scripts/test.sh [BUILD_DIR] [CMAKE_ARGS...]   (default build dir: build)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
shift || true
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$build" "$@"
jobs=$(nproc 2>/dev/null || echo 2)
cd "$build"
ctest --output-on-failure -j "$jobs"
