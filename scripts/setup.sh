#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that are missing: those that building needs
# (scripts/debian-packages-build.txt) and those that the tests need besides
# (scripts/debian-packages.txt).
# Usage: scripts/setup.sh [--build]   (--build: the packages for building only)
# As root it installs them; otherwise it prints the apt-get line and stops.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
lists=("$here/debian-packages-build.txt" "$here/debian-packages.txt")
case ${1:-} in
"") ;;
--build) lists=("$here/debian-packages-build.txt") ;;
*)
  echo "usage: scripts/setup.sh [--build]" >&2
  exit 2
  ;;
esac
mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "${lists[@]}" | grep -v '^$' | sort -u)
missing=()
# A package whose triggers are still to run (another dpkg run is installing
# something beside it) is installed all the same.
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -qE 'install ok (installed|triggers-pending|triggers-awaited)'; then
    missing+=("$p")
  fi
done
# npm comes with NodeSource's nodejs; Debian's own nodejs has it in a package
# of its own (which conflicts with NodeSource's), so it is asked for only when
# no npm is there. Only the tests need it.
if [ ${#lists[@]} -gt 1 ] && ! command -v npm >/dev/null 2>&1 && [[ " ${missing[*]} " != *" npm "* ]]; then
  missing+=(npm)
fi
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages. Install them with:" >&2
  echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# Another dpkg run (a package test beside this one) holds dpkg's lock for a
# while: wait for it rather than fail.
apt-get -o DPkg::Lock::Timeout=600 update -qq
apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
