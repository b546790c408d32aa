#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# installer_test.sh WINE_RUN PREFIX INSTALLER.exe [THUMBNAIL_TESTS.exe]
#
# The Windows installer under Wine, in a Wine prefix of its own (made afresh):
# for this user (the default) and for all users (/AllUsers), a silent install,
# the registry entries it made (wine reg query), the programs run from where
# it put them and by name from a new console, the thumbnail provider created
# from the installed registration (THUMBNAIL_TESTS.exe, the provider's tests),
# and a silent uninstall that leaves no file and no key. PATH: added to by
# default, the Path value made when there was none, left alone with /PATH=0;
# the uninstall gives back the value as it was before, to the byte.
set -uo pipefail
wine_run=$1
prefix=$(realpath -m -- "$2")
installer=$3
thumbnail_tests=${4:-}
thumbnail_clsid="{C4A231C2-29ED-4229-9CC7-21BE14CEB739}"
work=$(mktemp -d "${TMPDIR:-/tmp}/kpal-installer-XXXXXX")
trap 'rm -rf -- "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# Wine's own server, which ends 3 s after the last program: settle waits for that.
wine() { env -u DISPLAY -u WAYLAND_DISPLAY KPAL_WINE_PERSIST=0 "$wine_run" --prefix "$prefix" "$@"; }
# Waits for every process of the prefix: the uninstaller hands its work to a
# copy of itself and returns at once.
settle() { WINEPREFIX=$prefix timeout 120 wineserver -w; }
# reg_value KEY [NAME]: the value NAME of KEY, or its default value.
reg_value() {
  local which=(/ve)
  [ $# -gt 1 ] && which=(/v "$2")
  wine reg query "$1" "${which[@]}" 2>/dev/null | tr -d '\r' | sed -n 's/^    [^ ].*REG_[A-Z_]*    //p' | head -n1
}
reg_exists() { wine reg query "$1" >/dev/null 2>&1; }

rm -rf -- "$prefix" "$prefix.lock"
wine cmd /c exit 0 >/dev/null 2>&1 # makes the prefix
user=$(wine cmd /c 'echo %USERNAME%' 2>/dev/null | tr -d '\r')

classes_keys() {
  local root=$1
  printf '%s\n' "$root\\Software\\Classes\\.kpal"
  printf '%s\n' "$root\\Software\\Classes\\KPAL.Picture"
  printf '%s\n' "$root\\Software\\Classes\\Applications\\viewer.exe"
  printf '%s\n' "$root\\Software\\Classes\\CLSID\\$thumbnail_clsid"
  for ext in .bmp .dib .gif .ico .cur .jpg .jpeg .jpe .jfif .png .tga; do
    printf '%s\n' "$root\\Software\\Classes\\SystemFileAssociations\\$ext\\shell\\KPAL.Convert"
  done
  for exe in converter.exe viewer.exe kpal-export.exe; do
    printf '%s\n' "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\$exe"
  done
  printf '%s\n' "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KPAL"
}

environment_key() {
  if [ "$1" = HKCU ]; then
    echo 'HKCU\Environment'
  else
    echo 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
  fi
}
# path_state ROOT: the Path value of ROOT's environment, or "(none)".
path_state() {
  local key
  key=$(environment_key "$1")
  if wine reg query "$key" /v Path >/dev/null 2>&1; then
    reg_value "$key" Path
  else
    echo "(none)"
  fi
}

# check_scope SCOPE OPTIONS ROOT DIR_WIN DIR_UNIX PATH_BEFORE
# PATH_BEFORE: the Path value to set up before the install, "(none)" for no
# value, "(as is)" to leave it; with /PATH=0 among OPTIONS it must not change.
check_scope() {
  local scope=$1 options=$2 root=$3 dir_win=$4 dir_unix=$5 path_before=$6
  echo "== $scope"
  local env_key
  env_key=$(environment_key "$root")
  case $path_before in
  "(as is)") path_before=$(path_state "$root") ;;
  "(none)") wine reg delete "$env_key" /v Path /f >/dev/null 2>&1 ;;
  *) wine reg add "$env_key" /v Path /t REG_EXPAND_SZ /d "$path_before" /f >/dev/null 2>&1 ||
    fail "$scope: cannot set up Path" ;;
  esac
  # shellcheck disable=SC2086
  wine "$installer" /S $options
  local code=$?
  settle
  [ $code -eq 0 ] || fail "$scope: installer exit code $code"
  for f in converter.exe viewer.exe kpal-export.exe kpal-thumbnail.dll README.txt LICENSE.txt LICENSE-libkpal.txt uninstall.exe; do
    [ -f "$dir_unix/$f" ] || fail "$scope: $dir_win\\$f not installed"
  done
  # What Explorer reads.
  local v
  v=$(reg_value "$root\\Software\\Classes\\.kpal")
  [ "$v" = KPAL.Picture ] || fail "$scope: .kpal is '$v', not KPAL.Picture"
  v=$(reg_value "$root\\Software\\Classes\\KPAL.Picture\\shell\\open\\command")
  [ "$v" = "\"$dir_win\\viewer.exe\" \"%1\"" ] || fail "$scope: open command '$v'"
  v=$(reg_value "$root\\Software\\Classes\\KPAL.Picture\\DefaultIcon")
  [ "$v" = "$dir_win\\viewer.exe,0" ] || fail "$scope: icon '$v'"
  for ext in .bmp .gif .ico .jpg .jpeg .png .tga; do
    local key="$root\\Software\\Classes\\SystemFileAssociations\\$ext\\shell\\KPAL.Convert"
    v=$(reg_value "$key")
    [ "$v" = "Convert to KPAL" ] || fail "$scope: $ext menu entry '$v'"
    v=$(reg_value "$key\\command")
    [ "$v" = "\"$dir_win\\converter.exe\" \"%1\"" ] || fail "$scope: $ext convert command '$v'"
  done
  # Explorer's thumbnails: the handler of .kpal files, an apartment server.
  v=$(reg_value "$root\\Software\\Classes\\.kpal\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}")
  [ "$v" = "$thumbnail_clsid" ] || fail "$scope: thumbnail handler '$v'"
  v=$(reg_value "$root\\Software\\Classes\\CLSID\\$thumbnail_clsid\\InprocServer32")
  [ "$v" = "$dir_win\\kpal-thumbnail.dll" ] || fail "$scope: thumbnail server '$v'"
  v=$(reg_value "$root\\Software\\Classes\\CLSID\\$thumbnail_clsid\\InprocServer32" ThreadingModel)
  [ "$v" = Apartment ] || fail "$scope: thumbnail threading model '$v'"
  if [ -n "$thumbnail_tests" ]; then
    KPAL_THUMBNAIL_REGISTRY=$root wine "$thumbnail_tests" --gtest_brief=1 > "$work/thumbnail.log" 2>&1 ||
      { cat "$work/thumbnail.log"; fail "$scope: the installed thumbnail provider failed its tests"; }
  fi
  # The programs by name: App Paths, and PATH unless /PATH=0.
  for exe in converter.exe viewer.exe kpal-export.exe; do
    local key="$root\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\$exe"
    v=$(reg_value "$key")
    [ "$v" = "$dir_win\\$exe" ] || fail "$scope: App Paths of $exe '$v'"
    v=$(reg_value "$key" Path)
    [ "$v" = "$dir_win" ] || fail "$scope: App Paths folder of $exe '$v'"
  done
  local path_expected
  case $options in
  *"/PATH=0"*) path_expected=$path_before ;;
  *) case $path_before in
    "(none)" | "") path_expected=$dir_win ;;
    *) path_expected="$path_before;$dir_win" ;;
    esac ;;
  esac
  v=$(path_state "$root")
  [ "$v" = "$path_expected" ] || fail "$scope: Path is '$v', not '$path_expected'"
  if [ "$path_expected" != "$path_before" ]; then
    # A new console finds the programs by name (Wine builds a new process's
    # environment from the registry's).
    local by_name="$work/by-name.bmp"
    cp "$(dirname "$0")/../../samples/sample.bmp" "$by_name"
    wine cmd /c converter.exe "Z:$by_name" || fail "$scope: converter.exe not found by name through PATH"
    [ -s "$by_name.kpal" ] || fail "$scope: converter.exe by name wrote no file"
    rm -f "$by_name" "$by_name.kpal"
  elif wine cmd /c converter.exe --version >/dev/null 2>&1; then
    fail "$scope: a new console finds converter.exe by name though PATH was left alone"
  fi
  local uninstall="$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KPAL"
  [ "$(reg_value "$uninstall" DisplayName)" = KPAL ] || fail "$scope: no Apps & features entry"
  [ "$(reg_value "$uninstall" UninstallString)" = "\"$dir_win\\uninstall.exe\"" ] ||
    fail "$scope: uninstall string '$(reg_value "$uninstall" UninstallString)'"

  # The installed programs run from there.
  cp "$(dirname "$0")/../../samples/sample.bmp" "$work/sample.bmp"
  wine "$dir_win\\converter.exe" "Z:$work/sample.bmp" || fail "$scope: installed converter.exe failed"
  [ -s "$work/sample.bmp.kpal" ] || fail "$scope: no sample.bmp.kpal"
  wine "$dir_win\\kpal-export.exe" "Z:$work/sample.bmp.kpal" || fail "$scope: installed kpal-export.exe failed"
  [ -s "$work/sample.bmp.kpal.png" ] || fail "$scope: no sample.bmp.kpal.png"
  rm -f "$work/sample.bmp.kpal.png"
  local err
  err=$(wine "$dir_win\\viewer.exe" "Z:$work/sample.bmp" 2>&1 >/dev/null)
  code=$?
  [ $code -eq 1 ] || fail "$scope: viewer.exe on a BMP: exit $code, not 1"
  [ "$err" = "viewer: Z:$work/sample.bmp: Fehler: Kein richtiges KPAL-File." ] ||
    fail "$scope: viewer.exe line '$err'"
  rm -f "$work"/*.kpal

  wine "$dir_win\\uninstall.exe" /S
  settle
  [ ! -e "$dir_unix" ] || fail "$scope: left behind: $(find "$dir_unix" -mindepth 1 -printf '%P ')"
  while read -r key; do
    if reg_exists "$key"; then fail "$scope: key left: $key"; fi
  done < <(classes_keys "$root")
  v=$(path_state "$root")
  [ "$v" = "$path_before" ] || fail "$scope: after the uninstall Path is '$v', not '$path_before' as before"
}

user_win="C:\\users\\$user\\AppData\\Local\\Programs\\KPAL"
user_unix="$prefix/drive_c/users/$user/AppData/Local/Programs/KPAL"
check_scope "this user, a Path of the user's" "" HKCU "$user_win" "$user_unix" 'C:\tools;%USERPROFILE%\bin'
check_scope "this user, no Path before" "" HKCU "$user_win" "$user_unix" "(none)"
check_scope "all users, /PATH=0" "/AllUsers /PATH=0" HKLM "C:\\Program Files\\KPAL" \
  "$prefix/drive_c/Program Files/KPAL" "(as is)"

WINEPREFIX=$prefix wineserver -k 2>/dev/null
if [ $failures -ne 0 ]; then
  echo "installer_test: $failures failures"
  exit 1
fi
echo "installer_test: installed, registered, ran and uninstalled cleanly for this user (with and without a Path before) and for all users (/PATH=0)"
