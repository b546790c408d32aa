#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Gets Debian's source of libimagequant (the C library 2.x, as the converter
# links it) into DIR/tree, through a private apt configuration in DIR/apt:
# deb-src twins of the machine's own Debian lines; the machine's apt
# configuration is only read (as scripts/windows/deps.sh does).
# Usage: fetch.sh DIR. Does nothing when DIR/tree holds it already.
set -euo pipefail
dir=$1
[ -f "$dir/tree/libimagequant.c" ] && exit 0
say() { echo "fetch.sh: $*" >&2; }
command -v apt-get >/dev/null && command -v dpkg-source >/dev/null ||
  { say "apt-get and dpkg-source (Debian: dpkg-dev) are needed"; exit 1; }
# shellcheck disable=SC1091
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || { say "cannot tell this machine's Debian suite"; exit 1; }
apt=$dir/apt
opts=(
  -o "Dir::Etc::SourceList=$apt/sources.list"
  -o "Dir::Etc::SourceParts=$apt/sources.list.d"
  -o "Dir::Etc::Preferences=$apt/preferences"
  -o "Dir::Etc::PreferencesParts=$apt/preferences.d"
  -o "Dir::State::Lists=$apt/lists"
  -o "Dir::State::extended_states=$apt/extended_states"
  -o "Dir::Cache=$apt/cache"
  -o "Acquire::Languages=none"
)
mkdir -p "$apt/sources.list.d" "$apt/preferences.d" "$apt/lists/partial" "$apt/cache/archives/partial"
# shellcheck disable=SC2016 # $(FIELD) is apt's own format syntax
apt-get indextargets --no-release-info --format '$(TARGET_OF) $(REPO_URI) $(RELEASE) $(COMPONENT)' |
  awk -v suite="$codename" '
    $1 == "deb" && ($3 == suite || index($3, suite "-") == 1) && !seen[$2 " " $3 " " $4]++ {
      key = $2 " " $3
      if (!(key in comps)) order[n++] = key
      comps[key] = comps[key] " " $4
    }
    END { for (i = 0; i < n; i++) print "deb-src " order[i] comps[order[i]] }' >"$apt/sources.list"
[ -s "$apt/sources.list" ] || { say "the machine's apt sources have no Debian line for $codename"; exit 1; }
: >"$apt/preferences"
apt-get "${opts[@]}" -qq update >"$dir/apt.log" 2>&1 || { cat "$dir/apt.log" >&2; exit 1; }
rm -rf "$dir/download" "$dir/tree.new"
mkdir -p "$dir/download"
# As root, apt downloads as its own user: let it write there.
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$dir/download"; fi
(cd "$dir/download" && apt-get "${opts[@]}" -qq source --download-only libimagequant) >>"$dir/apt.log" 2>&1 ||
  { cat "$dir/apt.log" >&2; exit 1; }
dpkg-source -x "$dir"/download/libimagequant_*.dsc "$dir/tree.new" >>"$dir/apt.log" 2>&1 ||
  { cat "$dir/apt.log" >&2; exit 1; }
mv "$dir/tree.new" "$dir/tree"
say "libimagequant $(cat "$dir/tree/version.txt") in $dir/tree"
