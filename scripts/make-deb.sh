#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian packages and puts them into the folder the script is run
# from, so that, run from the project root, the programs install with
#   sudo apt install ./kpal_*.deb
# The packages: kpal (the programs and their desktop integration),
# kpal-gdk-pixbuf-loader (KPAL in GTK programs), gimp-plugin-kpal (KPAL in
# GIMP), python3-kpal (KPAL in Pillow), libkpal1 and libkpal-dev (the format
# library). What goes into each is described in packaging/debian/.
# Usage: scripts/make-deb.sh [BUILD_DIR]   (default build dir: build-deb)
# It installs the Debian packages that building needs (scripts/setup.sh
# --build), not those of the tests. A new BUILD_DIR is configured without the
# tests and with every plug-in a must; one configured before keeps its
# settings. The build's output goes to BUILD_DIR/build.log, CPack's to
# BUILD_DIR/cpack.log; each is shown only when its step fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-deb}
dest=$PWD
"$root/scripts/setup.sh" --build
mkdir -p "$build"
build=$(cd "$build" && pwd)
configure=()
[ -f "$build/CMakeCache.txt" ] || configure=(-DKPAL_TESTS=OFF -DKPAL_PLUGINS_REQUIRED=ON)
KPAL_BUILD_LOG="$build/build.log" "$root/scripts/build.sh" "$build" "${configure[@]}"

# CPack packs into a fresh folder, so that exactly one package comes out.
out=$build/deb
rm -rf "$out"
(cd "$build" && cpack -G DEB -B "$out" > "$build/cpack.log" 2>&1) \
  || { cat "$build/cpack.log" >&2; echo "make-deb.sh: cpack failed; its output above is also in $build/cpack.log" >&2; exit 1; }
debs=("$out"/kpal_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] \
  || { echo "make-deb.sh: cpack wrote no kpal_*.deb into $out (see $build/cpack.log)" >&2; exit 1; }
name=$(basename "${debs[0]}")

if [ ! -w "$dest" ]; then
  echo "make-deb.sh: cannot write into $dest; the package stays at ${debs[0]}" >&2
  exit 1
fi
mv -f "${debs[0]}" "$dest/$name"
echo "Wrote $dest/$name"
for lib in "$out"/libkpal*.deb "$out"/python3-kpal_*.deb "$out"/kpal-gdk-pixbuf-loader_*.deb \
           "$out"/gimp-plugin-kpal_*.deb; do
  [ -f "$lib" ] || continue
  mv -f "$lib" "$dest/"
  echo "Wrote $dest/$(basename "$lib")"
done
# Packages of other versions here would be installed along with it.
others=()
for f in "$dest"/kpal_*.deb; do
  [ "$(basename "$f")" = "$name" ] || others+=("$(basename "$f")")
done
if [ ${#others[@]} -gt 0 ]; then
  echo "Note: $dest also holds ${others[*]}; 'apt install ./kpal_*.deb' would take those too." >&2
fi
echo "Install it with:  sudo apt install ./$name"
