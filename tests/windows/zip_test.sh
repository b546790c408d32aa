#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# zip_test.sh WINE_RUN WINEPREFIX ZIP SOURCE_DIR
#
# The Windows zip holds the three programs, their documents and libkpal for
# programmers (include/kpal.h, lib/libkpal.a): a small C program built with
# mingw-w64 against the zip's header and library runs under Wine.
set -euo pipefail
wine_run=$1
prefix=$2
zip=$3
source=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v unzip >/dev/null 2>&1 || fail "unzip is not installed"
unzip -q "$zip" -d "$work"
root=$(find "$work" -mindepth 1 -maxdepth 1 -type d)
for f in converter.exe viewer.exe kpal-export.exe README.txt LICENSE.txt LICENSE-libkpal.txt \
         include/kpal.h lib/libkpal.a; do
  [ -s "$root/$f" ] || fail "the zip lacks $f"
done
cmp -s "$root/include/kpal.h" "$source/format/kpal.h" || fail "the zip's kpal.h is not format/kpal.h"
x86_64-w64-mingw32-gcc -std=c99 -Wall -Wextra -pedantic -Werror -I "$root/include" \
  "$source/tests/format/library_use.c" "$root/lib/libkpal.a" -o "$work/library_use.exe" \
  || fail "a C program does not build against the zip's libkpal.a"
out=$(bash "$wine_run" --prefix "$prefix" "$work/library_use.exe" | tr -d '\r') \
  || fail "the program built against libkpal.a failed under Wine"
[ "$out" = "26 bytes, ok" ] || fail "the program built against libkpal.a printed '$out'"
echo "passed"
