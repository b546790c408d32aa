#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each one for
# SECONDS (default 30), all targets side by side. Fails on any finding; the
# crashing input is left in build-fuzz/findings/<target>/.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-30}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(kpal kpal_decode kpal_stream bmp icon tga png jpeg gif load_image palette_file)
  # The gdk-pixbuf loader's target exists where the loader is built.
  pkg-config --exists gdk-pixbuf-2.0 2>/dev/null && targets+=(pixbuf_loader)
fi
"$root/scripts/setup.sh"
build="$root/build-fuzz"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKPAL_FUZZ=ON -DKPAL_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target $(printf 'fuzz_%s ' "${targets[@]}")
corpus="$root/../shared/corpus"
seeds_for() {
  case "$1" in
    bmp) echo "$corpus/bmp" ;;
    icon) echo "$corpus/ico" ;;
    tga) echo "$corpus/tga" ;;
    png) echo "$corpus/png" ;;
    jpeg) echo "$corpus/jpeg" ;;
    gif) echo "$corpus/gif" ;;
    load_image) echo "$corpus" ;;
    kpal | palette_file | pixbuf_loader) echo "" ;;
  esac
}
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$work" "$findings"
  seeds=()
  [ -d "$root/fuzz/corpus/$t" ] && seeds+=("$root/fuzz/corpus/$t")
  # The library's targets, and the loader (which reads KPAL files too), start
  # from the KPAL files of the format's own.
  case $t in kpal_* | load_image) seeds+=("$root/fuzz/corpus/kpal") ;; esac
  [ -d "$root/fuzz/regressions/$t" ] && seeds+=("$root/fuzz/regressions/$t")
  s=$(seeds_for "$t"); [ -n "$s" ] && [ -d "$s" ] && seeds+=("$s")
  (
    cd "$findings"
    "$build/fuzz/fuzz_$t" "$work" "${seeds[@]}" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2560 -malloc_limit_mb=2048 -max_len=1048576 -print_final_stats=1 \
      >"$build/fuzz_$t.log" 2>&1
  ) &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz_$t: $(grep -E "stat::number_of_executed_units" "$build/fuzz_$t.log" | tail -1 | tr -s " ") $(grep -oE "cov: [0-9]+ ft: [0-9]+" "$build/fuzz_$t.log" | tail -1)"
  else
    status=1
    echo "fuzz_$t: FINDING — see $build/fuzz_$t.log and $build/findings/$t" >&2
    grep -E 'ERROR|SUMMARY|runtime error' "$build/fuzz_$t.log" | head -5 >&2 || true
  fi
done
exit $status
