#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# wine-run.sh [--prefix DIR] PROGRAM.exe [ARGS...]
#
# Runs a Windows program under Wine in a private prefix (DIR, else
# $KPAL_WINEPREFIX) and exits with the program's exit code (modulo 256, as
# for any process). The CMake toolchain uses it as CMAKE_CROSSCOMPILING_EMULATOR.
# The prefix is made on first use with `wineboot -i`, once, under a lock, so
# tests started side by side wait for one set-up instead of racing; nothing
# asks a question on the way (no Mono or Gecko installer, no menu entries in
# the home folder), and console programs need no DISPLAY.
set -uo pipefail

prefix=${KPAL_WINEPREFIX:-}
if [ "${1:-}" = --prefix ]; then
  if [ $# -lt 2 ]; then
    echo "wine-run.sh: --prefix needs a folder" >&2
    exit 2
  fi
  prefix=$2
  shift 2
fi
if [ "${1:-}" = -- ]; then
  shift
fi
if [ $# -lt 1 ] || [ -z "$prefix" ]; then
  echo "usage: wine-run.sh [--prefix DIR] PROGRAM.exe [ARGS...] (or set KPAL_WINEPREFIX)" >&2
  exit 2
fi
if ! command -v wine >/dev/null; then
  echo "wine-run.sh: wine is not installed (see scripts/windows/debian-packages.txt)" >&2
  exit 127
fi

prefix=$(realpath -m -- "$prefix")
export WINEPREFIX=$prefix
export WINEDEBUG=-all
# mscoree/mshtml off: no offer to download Wine Mono or Gecko;
# winemenubuilder off: no desktop entries written outside the prefix.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}

ready=$prefix/.kpal-prefix-ready
if [ ! -e "$ready" ]; then
  mkdir -p -- "$(dirname -- "$prefix")" || exit 1
  exec 9>"$prefix.lock" || exit 1
  flock 9
  if [ ! -e "$ready" ]; then
    # Whatever is there was left by a set-up that did not finish.
    rm -rf -- "$prefix"
    log=$prefix.boot.log
    if ! env -u DISPLAY -u WAYLAND_DISPLAY timeout 300 wineboot -i </dev/null >"$log" 2>&1 ||
      ! timeout 60 wineserver -w; then
      echo "wine-run.sh: could not make the Wine prefix $prefix (see $log)" >&2
      exit 1
    fi
    touch -- "$ready"
  fi
  exec 9>&-
fi

# A server that stays 30 s after its last program: Wine's own one ends 3 s
# after the last program, and a program that starts in the moment it ends
# fails ("wine client error ... Connection reset by peer"), which tests
# started one after another would hit now and then. A new server is started
# with one program first, under the lock, so that Wine's own background
# processes (services and the like), which live as long as the server, hold
# no pipe of a caller: one that reads a program's output until its end would
# otherwise wait for them. KPAL_WINE_PERSIST=0 leaves all this to Wine (for a
# caller that waits for the server to end, wineserver -w).
persist=${KPAL_WINE_PERSIST:-30}
if [ "$persist" != 0 ]; then
  exec 9>"$prefix.lock" || exit 1
  flock 9
  if wineserver "-p$persist" >/dev/null 2>&1 </dev/null 9>&-; then
    # Neither holds the lock: they would hold it as long as they live.
    wine cmd /c exit 0 >/dev/null 2>&1 </dev/null 9>&-
  fi
  exec 9>&-
fi

exec wine "$@"
