#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up, builds, converts the bundled sample picture and, when a display is
# there, shows the result in the viewer.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
KPAL_TARGETS="converter viewer" "$root/scripts/build.sh" "$root/build"
work="$root/build/sample"
mkdir -p "$work"
cp "$root/samples/sample.bmp" "$work/sample.bmp"
"$root/build/converter/converter" "$work/sample.bmp"
echo "Wrote $work/sample.bmp.kpal ($(stat -c %s "$work/sample.bmp.kpal") bytes)"
if [ -x "$root/build/viewer/viewer" ]; then
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    "$root/build/viewer/viewer" "$work/sample.bmp.kpal"
  else
    echo "No display: to look at it, run $root/build/viewer/viewer $work/sample.bmp.kpal on a desktop."
  fi
fi
