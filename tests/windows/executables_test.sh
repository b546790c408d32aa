#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# executables_test.sh OBJDUMP PROGRAM.exe...
#
# The Windows programs are self-contained and carry their resources: each
# imports only DLLs that every Windows has (no compiler runtime, no library
# DLL), and holds the KPAL icon, version information and the manifest with
# per-monitor DPI awareness v2 and UTF-8 as its code page.
set -uo pipefail
objdump=$1
shift
# DLLs of Windows itself.
allowed='^(kernel32|user32|gdi32|shell32|advapi32|msvcrt|ole32|comctl32|comdlg32|ws2_32|bcrypt|shlwapi|ntdll)\.dll$'
status=0
for exe in "$@"; do
  name=$(basename "$exe")
  while read -r dll; do
    if ! printf '%s\n' "$dll" | tr '[:upper:]' '[:lower:]' | grep -Eq "$allowed"; then
      echo "FAIL $name imports $dll, which Windows does not have"
      status=1
    fi
  done < <("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
  # The resource section as text: the manifest is UTF-8, version strings UTF-16.
  rsrc=$("$objdump" -s -j .rsrc "$exe" | cut -c49-64 | tr -d '\n')
  for want in 'PerMonitorV2' 'UTF-8</activeCo' 'longPathAware'; do
    if ! printf '%s' "$rsrc" | grep -Fq "$want"; then
      echo "FAIL $name: no '$want' in its manifest"
      status=1
    fi
  done
  for want in 'FileVersion' 'ProductName' "${name%.exe}.exe"; do
    # UTF-16: every character followed by a zero byte, which objdump shows as '.'.
    spread=$(printf '%s' "$want" | sed 's/./&./g')
    if ! printf '%s' "$rsrc" | grep -Fq "$spread"; then
      echo "FAIL $name: no version information '$want'"
      status=1
    fi
  done
  # The icon: its 256-pixel entry is a PNG.
  if ! printf '%s' "$rsrc" | grep -Fq '.PNG....'; then
    echo "FAIL $name: no PNG icon entry"
    status=1
  fi
  [ $status -eq 0 ] && echo "ok $name: imports $("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')"
done
exit $status
