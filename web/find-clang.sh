# SPDX-License-Identifier: MIT
# Sourced by the WebAssembly builds: sets `clang` to CLANG, else to the first
# of clang-14 and clang on PATH, or ends the build with one line.
clang=${CLANG:-}
if [ -z "$clang" ]; then
  for c in clang-14 clang; do
    if command -v "$c" >/dev/null 2>&1; then clang=$c; break; fi
  done
fi
[ -n "$clang" ] || { echo "build.sh: clang not found (Debian: clang-14)" >&2; exit 1; }
