#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# scripts/build-windows.sh [BUILD_DIR] [CMAKE_ARGS...]
#
# Cross-builds the Windows programs on Debian: the static libraries first
# (scripts/windows/deps.sh, once per build folder), then the project with the
# mingw-w64 toolchain file, into BUILD_DIR (default build-windows/):
#   BUILD_DIR/bin/converter.exe, BUILD_DIR/bin/viewer.exe   the programs
#   BUILD_DIR/kpal                                          the CMake build, with the tests
#                                                           (ctest --test-dir BUILD_DIR/kpal)
# As root it installs the missing Debian packages; otherwise it prints the
# apt-get line and stops. The build's output goes to BUILD_DIR/build.log and is
# shown only when the build fails. KPAL_JOBS sets the number of compile jobs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-windows}
shift || true
mkdir -p -- "$build"
build=$(cd -- "$build" && pwd)
jobs=${KPAL_JOBS:-$(nproc 2>/dev/null || echo 2)}

# The host's own packages for the build-time tools (the icon drawing links
# libpng); the Windows ones are deps.sh's business.
for p in build-essential libpng-dev cmake ninja-build; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -qE 'install ok (installed|triggers-pending|triggers-awaited)'; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "build-windows.sh: missing Debian package $p; install it with:" >&2
      echo "  sudo apt-get install -y --no-install-recommends build-essential libpng-dev cmake ninja-build" >&2
      exit 1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$p" >/dev/null
  fi
done

KPAL_JOBS=$jobs bash "$root/scripts/windows/deps.sh" "$build"

extra=()
[ "${CI:-}" = true ] && extra+=(-DKPAL_WERROR=ON)
log=$build/build.log
if ! {
  cmake -S "$root" -B "$build/kpal" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DKPAL_WINDOWS_DEPS="$build/deps" -DKPAL_WINDOWS_BIN_DIR="$build/bin" \
    -DKPAL_WINEPREFIX="$build/wine-prefix" "${extra[@]}" "$@" &&
    cmake --build "$build/kpal" -j "$jobs"
} >"$log" 2>&1; then
  cat "$log" >&2
  echo "build-windows.sh: the build in $build failed; its output above is also in $log" >&2
  exit 1
fi
echo "Built $build/bin/converter.exe and $build/bin/viewer.exe (output in $log)"
echo "Tests: ctest --test-dir $build/kpal"
