#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/check-layout.sh run on copies of the tree, each with one fault put
# in: it passes the tree as it is and fails, naming the fault, on each copy.
#
#   check_layout_test.sh SOURCE_DIR
#
# Exit codes: 0 passed, 1 failed, 77 skipped (no git, or not a git checkout).
set -euo pipefail
source_dir=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v git >/dev/null 2>&1 || { echo "SKIPPED: git is not installed" >&2; exit 77; }
git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1 \
  || { echo "SKIPPED: $source_dir is not a git checkout" >&2; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The tracked files as they are now, in a repository of their own.
mkdir "$work/tree"
git -C "$source_dir" ls-files -z | (cd "$source_dir" && tar --null -T - -cf -) | tar -C "$work/tree" -xf -
git -C "$work/tree" init -q
git -C "$work/tree" add -A

# Each fault: a name, the command that puts it into the copy, and what the
# check must say.
faults=(
  "include against the drawing|printf '#include \"converter/options.hpp\"\n' > palette/fault.cpp && git add palette/fault.cpp|palette/fault.cpp includes converter/options.hpp"
  "include from a folder on no line|printf '#include \"base/result.hpp\"\n' > format/fault.c && git add format/fault.c|format/fault.c includes base/result.hpp"
  "arrow that no include uses|printf 'palette ──► viewer\n' >> ARCHITECTURE.md|draws palette ──► viewer, but no file of palette includes viewer"
  "document names a missing path|printf 'See \`decoders/nowhere.cpp\`.\n' > docs/fault.md && git add docs/fault.md|docs/fault.md:1 names decoders/nowhere.cpp"
  "document names a missing source file|printf 'See icon_loader.cpp.\n' >> README.md|README.md:[0-9]* names icon_loader.cpp"
)

out=$work/out
bash "$work/tree/scripts/check-layout.sh" 2> "$out" || { cat "$out" >&2; fail "check-layout fails on the tree as it is"; }
for fault in "${faults[@]}"; do
  IFS='|' read -r name change expected <<<"$fault"
  rm -rf "$work/copy"
  cp -a "$work/tree" "$work/copy"
  (cd "$work/copy" && eval "$change")
  if bash "$work/copy/scripts/check-layout.sh" 2> "$out"; then
    fail "$name: check-layout passes"
  fi
  grep -q "$expected" "$out" || { cat "$out" >&2; fail "$name: check-layout does not say '$expected'"; }
done
echo "check-layout passes the tree and fails each of ${#faults[@]} faults"
