#!/usr/bin/env bash
# Builds the Debian package of the programs and their desktop integration.
# Usage: scripts/make-deb.sh [BUILD_DIR]   (default build dir: build)
# Writes BUILD_DIR/kpal_VERSION_ARCH.deb; install it with
#   sudo apt install ./BUILD_DIR/kpal_*.deb
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$build"
(cd "$build" && cpack -G DEB -B "$build" > "$build/cpack.log" 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
ls "$build"/kpal_*.deb
