#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# libkpal as its users take it: the installed library through pkg-config
# (shared, with its SONAME, and static) and through find_package(kpal), and
# kpal.h alone as a single header, compiled by gcc and clang as C99 and C++
# with every warning an error, and by mingw-w64.
#
#   library_use_test.sh CHECK BUILD_DIR SOURCE_DIR
#   CHECK: installed | single-header
# Exit codes: 0 passed, 1 failed, 77 skipped (a tool is missing).
set -euo pipefail
check=$1
build=$2
source=$3
program=$source/tests/format/library_use.c
expected="26 bytes, ok"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
need() { command -v "$1" >/dev/null 2>&1 || { echo "SKIPPED: $1 is not installed" >&2; exit 77; }; }
runs_right() { # PROGRAM [ENV...]: the program prints what it should
  local out
  out=$(env "${@:2}" "$1") || fail "$1 failed"
  [ "$out" = "$expected" ] || fail "$1 printed '$out', not '$expected'"
}

case $check in
installed)
  need pkg-config
  need readelf
  prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" --component development > "$work/install.log" 2>&1 \
    && cmake --install "$build" --prefix "$prefix" --component library >> "$work/install.log" 2>&1 \
    || { cat "$work/install.log" >&2; fail "cmake --install failed"; }
  pc_dir=$(dirname "$(find "$prefix" -name kpal.pc)")
  lib_dir=$(dirname "$pc_dir")
  export PKG_CONFIG_PATH=$pc_dir
  # shellcheck disable=SC2046
  cc "$program" $(pkg-config --cflags --libs kpal) -o "$work/shared" || fail "cc with pkg-config failed"
  runs_right "$work/shared" LD_LIBRARY_PATH="$lib_dir"
  readelf -d "$lib_dir/libkpal.so" | grep -q 'SONAME.*\[libkpal\.so\.1\]' || fail "libkpal.so has no SONAME libkpal.so.1"
  readelf -d "$work/shared" | grep -q 'NEEDED.*\[libkpal\.so\.1\]' || fail "the program does not need libkpal.so.1"
  # shellcheck disable=SC2046
  cc "$program" $(pkg-config --cflags kpal) "$lib_dir/libkpal.a" -o "$work/static" || fail "cc with libkpal.a failed"
  if readelf -d "$work/static" | grep -q 'libkpal'; then fail "the static program still needs libkpal"; fi
  runs_right "$work/static"
  # find_package(kpal) in a project of its own.
  mkdir -p "$work/user"
  cp "$program" "$work/user/main.c"
  cat > "$work/user/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(user C)
find_package(kpal 1.0 REQUIRED)
add_executable(shared main.c)
target_link_libraries(shared PRIVATE kpal::kpal)
add_executable(static main.c)
target_link_libraries(static PRIVATE kpal::kpal_static)
CMAKE
  cmake -S "$work/user" -B "$work/user/build" -DCMAKE_PREFIX_PATH="$prefix" > "$work/user.log" 2>&1 \
    && cmake --build "$work/user/build" >> "$work/user.log" 2>&1 \
    || { cat "$work/user.log" >&2; fail "a project with find_package(kpal) does not build"; }
  runs_right "$work/user/build/shared"
  runs_right "$work/user/build/static"
  ;;

single-header)
  # kpal.h copied alone, as a project that embeds it would.
  cp "$source/format/kpal.h" "$work/kpal.h"
  printf '#define KPAL_IMPLEMENTATION\n#include "kpal.h"\n' > "$work/impl.c"
  printf '#define KPAL_NO_STDIO\n#define KPAL_IMPLEMENTATION\n#include "kpal.h"\n' > "$work/nostdio.c"
  printf '#define KPAL_STATIC\n#define KPAL_IMPLEMENTATION\n#include "kpal.h"\n#include "%s"\n' "$program" > "$work/static.c"
  warnings=(-Wall -Wextra -pedantic -Werror -Wshadow -Wcast-qual -Wstrict-aliasing)
  command -v x86_64-w64-mingw32-gcc >/dev/null 2>&1 || { echo "SKIPPED: mingw-w64 is not installed" >&2; exit 77; }
  for cc in gcc clang x86_64-w64-mingw32-gcc; do
    need "$cc"
    for lang in "-x c -std=c99" "-x c++ -std=c++11" "-x c++ -std=c++17"; do
      cxx=$cc
      case $lang in *c++*) cxx=${cc/%gcc/g++}; cxx=${cxx/#clang/clang++} ;; esac
      name=$work/${cc}-$(tr -dc 'a-z0-9' <<<"$lang")
      # shellcheck disable=SC2086
      $cxx $lang "${warnings[@]}" -I "$work" -c "$work/impl.c" -o "$name-impl.o" 2> "$work/err" \
        || { cat "$work/err" >&2; fail "$cxx $lang: kpal.h with KPAL_IMPLEMENTATION"; }
      # shellcheck disable=SC2086
      $cxx $lang "${warnings[@]}" -I "$work" -c "$work/nostdio.c" -o "$name-nostdio.o" 2> "$work/err" \
        || { cat "$work/err" >&2; fail "$cxx $lang: kpal.h with KPAL_NO_STDIO"; }
      # shellcheck disable=SC2086
      $cxx $lang "${warnings[@]}" -I "$work" -c "$program" -o "$name-main.o" 2> "$work/err" \
        || { cat "$work/err" >&2; fail "$cxx $lang: a program using kpal.h"; }
      $cxx "$name-main.o" "$name-impl.o" -o "$name-program" || fail "$cxx $lang: linking"
      # shellcheck disable=SC2086
      $cxx $lang "${warnings[@]}" -I "$work" "$work/static.c" -o "$name-static" 2> "$work/err" \
        || { cat "$work/err" >&2; fail "$cxx $lang: kpal.h with KPAL_STATIC"; }
      # Without stdio, nothing of it and no allocation is called.
      if nm "$name-nostdio.o" | grep -qE ' U _?_?(fopen|fread|fwrite|malloc|free)$'; then
        fail "$cxx $lang: KPAL_NO_STDIO still calls stdio or malloc"
      fi
      case $cc in
      x86_64-w64-mingw32-*) ;;  # Windows programs: built, not run here
      *) runs_right "$name-program"
         runs_right "$name-static" ;;
      esac
    done
  done
  ;;
*) fail "unknown check $check" ;;
esac
