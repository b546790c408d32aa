#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# scripts/make-windows-package.sh [BUILD_DIR]
#
# Builds the Windows programs (scripts/build-windows.sh, default folder
# build-windows/) and moves into the current folder:
#   kpal-VERSION-windows-x86_64.zip        converter.exe, viewer.exe, kpal-export.exe,
#                                          README.txt, the licences, libkpal
#   kpal-VERSION-windows-x86_64-setup.exe  the installer (makensis, Debian package nsis): per
#                                          user, or /AllUsers as administrator; /S for a silent
#                                          install; /PATH=0 leaves PATH alone
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-windows}
here=$(pwd)

bash "$root/scripts/build-windows.sh" "$build"
package=$build/kpal/package
shopt -s nullglob
made=("$package"/kpal-*-windows-x86_64.zip "$package"/kpal-*-windows-x86_64-setup.exe)
if [ ${#made[@]} -ne 2 ]; then
  echo "make-windows-package.sh: the build made no zip or no installer (are zip and nsis installed?" \
    "see scripts/windows/debian-packages.txt)" >&2
  exit 1
fi
for f in "${made[@]}"; do
  cp -- "$f" "$here/"
  echo "$here/$(basename "$f")"
done
