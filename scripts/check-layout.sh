#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the floor plan: that the includes between folders are those that
# ARCHITECTURE.md draws, no more and no fewer (plug-ins only libkpal's
# header); that every project path the documents name exists; that base/,
# format/ and format-cpp/ make no operating-system call; that one source file
# reads PNG; and that decoders include no other decoder, open no file and
# keep no mutable state at file scope. Prints each breach and exits 1 when
# there is one. tests/layout/check_layout_test.sh checks the checks.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
status=0
breach() {
  echo "layout: $*" >&2
  status=1
}

# The include graph: ARCHITECTURE.md draws it as lines "FOLDER, ... ──► FOLDER,
# ..." (a note in parentheses may follow); the files of each folder on the left
# may include those on the right and their own folder, and a folder on no
# line's left only itself. A quoted include names a file of the including
# folder, a path from the project root, or a file of the folders that targets
# add to the include path (format/, whose kpal.h is libkpal's installed name,
# and plugins/windows-thumbnail/); an include that names no project file
# (a generated one) is left alone. Each include against the drawing is a
# breach, and so is an arrow that no include uses: the drawing is the graph.
{
  git ls-files
  echo "=="
  sed -n '/──►/p' ARCHITECTURE.md
  echo "=="
  git ls-files -z '*.c' '*.cpp' '*.hpp' '*.h' | xargs -0 grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' || true
} | awk -v extra="format plugins/windows-thumbnail" '
  function unit_of(path, parts, n) {
    n = split(path, parts, "/")
    if (n >= 3 && parts[1] == "plugins") return parts[1] "/" parts[2]
    return n >= 2 ? parts[1] : ""
  }
  function glob_re(g) {
    gsub(/\./, "\\.", g)
    gsub(/\*/, "[^/]*", g)
    return "^" g "$"
  }
  function trim(t) { gsub(/^[ \t]+|[ \t]+$/, "", t); return t }
  function breach(text) { print "layout: " text > "/dev/stderr"; failed = 1 }
  section == 0 && $0 == "==" { section = 1; next }
  section == 1 && $0 == "==" { section = 2; next }
  section == 0 { tracked[$0] = 1; u = unit_of($0); if (u != "") units[u] = 1; next }
  section == 1 {
    line = $0
    if (split(line, halves, "──►") != 2) { breach("ARCHITECTURE.md: one arrow a line: " line); next }
    left = halves[1]; right = halves[2]
    sub(/\(.*$/, "", right)
    nl = split(left, lefts, ","); nr = split(right, rights, ",")
    for (i = 1; i <= nl; i++) {
      l = trim(lefts[i]); found = 0
      for (u in units) if (u ~ glob_re(l)) found = 1
      if (!found) breach("ARCHITECTURE.md draws " l ", which is no folder of sources")
      for (j = 1; j <= nr; j++) {
        r = trim(rights[j])
        if (!(r in units)) breach("ARCHITECTURE.md draws an arrow to " r ", which is no folder of sources")
        pairs[l SUBSEP r] = 1
      }
    }
    next
  }
  {
    colon = index($0, ":"); file = substr($0, 1, colon - 1)
    included = substr($0, colon + 1); sub(/^[^"]*"/, "", included); sub(/".*$/, "", included)
    own = file; sub(/\/[^\/]*$/, "", own)
    if ((own "/" included) in tracked) next
    target = ""
    if (included in tracked) target = unit_of(included)
    else {
      n = split(extra, dirs, " ")
      for (i = 1; i <= n; i++) if ((dirs[i] "/" included) in tracked) { target = dirs[i]; break }
    }
    from = unit_of(file)
    if (target == "" || target == from) next
    ok = 0
    for (p in pairs) {
      split(p, lr, SUBSEP)
      if (lr[2] == target && from ~ glob_re(lr[1])) { ok = 1; used[p] = 1 }
    }
    if (!ok) breach(file " includes " included " (" from " ──► " target " is not in the drawing of ARCHITECTURE.md)")
  }
  END {
    for (p in pairs) if (!(p in used)) {
      split(p, lr, SUBSEP)
      breach("ARCHITECTURE.md draws " lr[1] " ──► " lr[2] ", but no file of " lr[1] " includes " lr[2])
    }
    exit failed
  }' || status=1

# Every project path a document names exists: in README.md, ARCHITECTURE.md,
# docs/*.md, bench/README.md and the READMEs under packaging/, a word that
# starts with a top-level folder of the project and a slash (`decoders/`,
# platform/posix/file.cpp, plugins/*) names a tracked file or folder (a *
# matches within one name), and a C++ file named without its folder
# (dib.cpp, host-tools/make_ico.cpp) is the end of a tracked path. Words
# that start with /, ./, ../, $ or ~ are not project paths.
docs=(README.md ARCHITECTURE.md)
while IFS= read -r doc; do docs+=("$doc"); done < <(git ls-files 'docs/*.md' bench/README.md; git ls-files packaging | grep '/README[^/]*$' || true)
{
  git ls-files
  echo "=="
  for doc in "${docs[@]}"; do
    [ -f "$doc" ] && awk -v doc="$doc" '{ print doc ":" FNR ":" $0 }' "$doc"
  done
} | awk '
  function glob_re(g) {
    gsub(/\./, "\\.", g)
    gsub(/\*/, "[^/]*", g)
    return "^" g "(/|$)"
  }
  function named(path, re, f) {
    if (path in tracked || path in folders) return 1
    if (index(path, "*") == 0) return 0
    re = glob_re(path)
    for (f in tracked) if (f ~ re) return 1
    return 0
  }
  function ends_a_path(name, f, n) {
    n = length(name)
    for (f in tracked)
      if (length(f) > n && substr(f, length(f) - n + 1) == name && substr(f, length(f) - n, 1) == "/") return 1
    return 0
  }
  section == 0 && $0 == "==" { section = 1; next }
  section == 0 {
    tracked[$0] = 1
    path = $0
    while (sub(/\/[^\/]*$/, "", path)) folders[path] = 1
    top = $0; if (sub(/\/.*$/, "", top)) tops[top] = 1
    next
  }
  {
    colon = index($0, ":"); where = substr($0, 1, colon)
    rest = substr($0, colon + 1); colon = index(rest, ":"); where = where substr(rest, 1, colon - 1)
    text = substr(rest, colon + 1)
    n = split(text, words, /[^A-Za-z0-9_.\/*+$~-]+/)
    for (i = 1; i <= n; i++) {
      w = words[i]
      sub(/[.]+$/, "", w)
      if (w == "" || w ~ /^(\/|\.\.?\/|[$~])/) continue
      path = w; sub(/\/+$/, "", path)
      top = w
      if (sub(/\/.*$/, "", top) && (top in tops)) {
        if (!named(path)) { print "layout: " where " names " w ", which is no file or folder of the project" > "/dev/stderr"; failed = 1 }
      } else if (w ~ /\.(cpp|hpp)$/ && !(w in tracked) && !ends_a_path(w)) {
        print "layout: " where " names " w ", which is no file of the project" > "/dev/stderr"; failed = 1
      }
    }
  }
  END { exit failed }' || status=1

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
