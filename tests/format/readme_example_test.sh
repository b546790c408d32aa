#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The C programs of the README's libkpal section, taken from its text as a
# reader copies them: each is compiled as C99 with every warning an error,
# linked with the library built here, and run on a KPAL file.
#
#   readme_example_test.sh C_COMPILER SOURCE_DIR LIBKPAL_A
set -euo pipefail
cc=$1
source=$2
library=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Every ```c block from "## libkpal" to the next section.
awk -v dir="$work" '
  /^## / { inside = ($0 == "## libkpal") }
  inside && /^```c$/ { n++; file = dir "/example" n ".c"; copying = 1; next }
  copying && /^```$/ { copying = 0; close(file); next }
  copying { print > file }
' "$source/README.md"
shopt -s nullglob
examples=("$work"/example*.c)
[ ${#examples[@]} -ge 1 ] || fail "no C example in the README's libkpal section"

# A 3 x 2 picture of two colours to read.
cat > "$work/make.c" <<'C'
#include <kpal.h>
int main(int argc, char **argv) {
    static const unsigned char indices[6] = {1, 0, 0, 0, 0, 1};
    kpal_info info = {0};
    (void)argc;
    info.width = 3;
    info.height = 2;
    info.colour_count = 2;
    info.palette[1][0] = 255;
    return kpal_write_file(argv[1], &info, indices) == KPAL_OK ? 0 : 1;
}
C
flags=(-std=c99 -Wall -Wextra -pedantic -Werror -I "$source/format")
# A library built with the sanitizers needs their runtime in the program too.
if nm "$library" 2>/dev/null | grep -q '__asan_'; then flags+=(-fsanitize=address,undefined); fi
if nm "$library" 2>/dev/null | grep -q '__ubsan_'; then flags+=(-fsanitize=undefined); fi
"$cc" "${flags[@]}" "$work/make.c" "$library" -o "$work/make" || fail "the KPAL writer does not compile"
"$work/make" "$work/logo.kpal" || fail "no KPAL file to read"

for example in "${examples[@]}"; do
  name=$(basename "$example" .c)
  "$cc" "${flags[@]}" "$example" "$library" -o "$work/$name" \
    || fail "$name (the README's C example $(head -1 "$example")) does not compile"
  (cd "$work" && "./$name" logo.kpal > "$name.out") || fail "$name failed on a KPAL file"
  [ -s "$work/$name.out" ] || fail "$name printed nothing"
  cat "$work/$name.out"
done
grep -qx 'logo.kpal: 3 x 2, 2 colours, the top left pixel entry 1' "$work/example1.out" \
  || fail "example1 printed '$(cat "$work/example1.out")'"
echo "${#examples[@]} examples compiled and ran"
