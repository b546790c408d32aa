#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Converts every file of the conformance corpus with a given converter and
# writes one line a file: path, exit code, a hash of the KPAL file written (or
# -), and what the converter said on stderr. Two runs, with converters built
# before and after a change, compared with diff show every file whose output
# or message the change moved.
#
# Usage: scripts/compare-corpus.sh CONVERTER OUTDIR [CORPUS]
#   (default corpus: ../shared/corpus beside the project); writes OUTDIR/summary.tsv
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ $# -ge 2 ] || { echo "usage: scripts/compare-corpus.sh CONVERTER OUTDIR [CORPUS]" >&2; exit 2; }
converter=$(realpath "$1")
out=$(realpath -m "$2")
corpus=$(realpath "${3:-$root/../shared/corpus}")
rm -rf "$out"
mkdir -p "$out/files"
cd "$corpus"
find . -type f ! -name '*.md' ! -name '*.tsv' | sort | while IFS= read -r f; do
  copy="$out/files/$f"
  mkdir -p "$(dirname "$copy")"
  cp "$f" "$copy"
  code=0
  env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$converter" "$copy" 2>"$copy.err" >/dev/null </dev/null || code=$?
  hash=-
  [ -f "$copy.kpal" ] && hash=$(sha256sum <"$copy.kpal" | cut -c1-16)
  printf '%s\t%s\t%s\t%s\n' "$f" "$code" "$hash" "$(tr '\n' ' ' <"$copy.err" | sed "s|$out/files/||g")"
done >"$out/summary.tsv"
echo "$(wc -l <"$out/summary.tsv") files: $out/summary.tsv"
