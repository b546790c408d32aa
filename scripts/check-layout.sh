#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the floor plan: which folders may include which (plug-ins only
# libkpal's header), that base/, format/ and format-cpp/ make no
# operating-system call,
# that one source file reads PNG, and
# that no decoder keeps mutable state at file scope. Prints each breach and
# exits 1 when there is one.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
status=0
breach() {
  echo "layout: $*" >&2
  status=1
}

# Folders and the project folders their files may include.
declare -A allowed=(
  [base]="base"
  [format]="format"
  [format-cpp]="base format format-cpp"
  [platform]="base platform"
  [decoders]="base format platform decoders"
  [palette]="base palette"
  [converter]="base format format-cpp platform decoders palette converter"
  [viewer]="base format format-cpp platform viewer"
  [thumbnailer]="base format format-cpp platform thumbnailer"
  [exporter]="base format format-cpp platform exporter"
)
folder_of() { echo "${1%%/*}"; }

while IFS= read -r file; do
  folder=$(folder_of "$file")
  [ -n "${allowed[$folder]:-}" ] || continue
  while IFS= read -r included; do
    target=$(folder_of "$included")
    ok=false
    for a in ${allowed[$folder]}; do [ "$target" = "$a" ] && ok=true; done
    $ok || breach "$file includes $included"
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files '*.cpp' '*.hpp' '*.h')

# A plug-in for another program includes, of the project, only libkpal's
# header (and files of its own folder).
while IFS= read -r file; do
  own=$(dirname "$file")
  while IFS= read -r included; do
    [ "$included" = format/kpal.h ] || [ -f "$own/$included" ] || breach "$file includes $included"
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files 'plugins/gdk-pixbuf/*' 'plugins/gimp/*' | grep -E '\.(c|cpp|h|hpp)$')

# No decoder includes another: a decoder's unit includes only its own header
# and the shared pieces (the interface, the DIB reader, libjpeg's source and
# sink); only the loader's table knows the formats. Decoders read through a
# ByteSource: only the loader opens files.
decoders="bmp ico png jpeg gif tga kpal"
for file in $(git ls-files 'decoders/*.cpp' 'decoders/*.hpp' | grep -v '^decoders/load\.'); do
  own=$(basename "$file"); own=${own%.*}
  for d in $decoders; do
    [ "$d" = "$own" ] && continue
    if grep -q "^#include \"decoders/$d.hpp\"" "$file"; then
      breach "$file includes the $d decoder"
    fi
  done
done
if git grep -nE 'InputFile|platform::read_file' -- decoders ':!decoders/load.cpp' ':!decoders/load.hpp' >&2; then
  breach "a decoder reads a file itself (only the loader, load.cpp, opens files)"
fi
# No operating-system headers in base/, format/ and format-cpp/.
if git grep -nE '#include <(unistd|fcntl|windows|dlfcn|pthread|SDL|X11/)|#include <sys/' -- base format format-cpp >&2; then
  breach "base/, format/ or format-cpp/ includes an operating-system header"
fi

# Exactly one source outside tests/, fuzz/ and bench/ creates a libpng read structure.
readers=$(git grep -l 'png_create_read_struct' -- '*.cpp' '*.hpp' ':!tests' ':!fuzz' ':!bench' | wc -l)
[ "$readers" -eq 1 ] || breach "$readers source files create a libpng read structure (one is allowed)"

# Decoders keep no mutable state at file scope: no non-const globals or statics.
if git grep -nE '^(static )?[A-Za-z_:<>]+[ *&]+g_[a-z_]+( =|;|\[)' -- decoders >&2; then
  breach "a decoder keeps state at file scope"
fi

exit $status
