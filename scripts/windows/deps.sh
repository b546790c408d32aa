#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
#
# scripts/windows/deps.sh BUILD_DIR
#
# Makes the static Windows (x86_64, mingw-w64) libraries the project links,
# from Debian bookworm's own sources, into BUILD_DIR/deps:
#   zlib           libz-mingw-w64-dev, copied in
#   libpng         Debian source libpng1.6
#   libjpeg-turbo  Debian source libjpeg-turbo (libjpeg 62 API, SIMD with nasm)
#   giflib         Debian source giflib (cmake/windows-deps/giflib)
#   libimagequant  Debian source libimagequant (cmake/windows-deps/libimagequant)
#   GoogleTest     /usr/src/googletest (Debian package googletest)
# A source package is taken at the version of its installed Linux -dev
# package when Debian still offers it, else at the newest bookworm revision of
# the same upstream version; one no longer installed on Linux, at bookworm's
# newest. Sources come through a private apt configuration in BUILD_DIR/apt;
# the machine's own apt configuration is only read.
#
# Each step leaves a stamp in BUILD_DIR/stamps naming its version and the
# recipe, so a second run does nothing; a new version, or an edit of this
# script, the toolchain file or cmake/windows-deps, redoes the steps concerned.
# Build output goes to BUILD_DIR/logs; a failing step prints the end of its log.
#
# As root it installs the missing packages of scripts/windows/debian-packages.txt;
# otherwise it prints the apt-get line and stops. KPAL_JOBS sets the number of
# parallel compile jobs (default: the number of cores).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: scripts/windows/deps.sh BUILD_DIR" >&2
  exit 2
fi

# --- Debian packages -------------------------------------------------------
mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$here/debian-packages.txt" | grep -v '^$')
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages. Install them with:" >&2
    echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- Layout ----------------------------------------------------------------
mkdir -p -- "$1"
build=$(cd -- "$1" && pwd)
deps=$build/deps      # install prefix of every library
src=$build/src        # Debian source packages, one folder each
work=$build/work      # CMake build folders
stamps=$build/stamps
logs=$build/logs
aptdir=$build/apt
mkdir -p "$deps/include" "$deps/lib/pkgconfig" "$src" "$work" "$stamps" "$logs"

jobs=${KPAL_JOBS:-$(nproc)}
toolchain=$root/cmake/mingw-w64-x86_64.cmake
triplet=x86_64-w64-mingw32
mingw_root=/usr/$triplet

# Anything that changes how the libraries are built is part of every stamp.
recipe=$(cat "${BASH_SOURCE[0]}" "$toolchain" "$root"/cmake/windows-deps/*/CMakeLists.txt "$root"/cmake/windows-deps/*/*.c |
  sha256sum | cut -c1-16)

say() { echo "deps.sh: $*" >&2; }
die() {
  say "$*"
  exit 1
}

# stamp_ok NAME CONTENT: the step NAME was done with CONTENT.
stamp_ok() { [ -f "$stamps/$1" ] && [ "$(cat "$stamps/$1")" = "$2" ]; }
stamp_set() { printf '%s\n' "$2" >"$stamps/$1"; }

# logged NAME COMMAND...: runs COMMAND with its output in logs/NAME.log.
logged() {
  local name=$1
  shift
  if ! "$@" >>"$logs/$name.log" 2>&1; then
    say "$name failed: $*"
    say "last lines of $logs/$name.log:"
    tail -n 40 "$logs/$name.log" >&2
    exit 1
  fi
}

# --- Private apt configuration ---------------------------------------------
# shellcheck disable=SC1091
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || die "cannot tell this machine's Debian suite from /etc/os-release"
apt_opts=(
  -o "Dir::Etc::SourceList=$aptdir/sources.list"
  -o "Dir::Etc::SourceParts=$aptdir/sources.list.d"
  -o "Dir::Etc::Preferences=$aptdir/preferences"
  -o "Dir::Etc::PreferencesParts=$aptdir/preferences.d"
  -o "Dir::State::Lists=$aptdir/lists"
  -o "Dir::State::extended_states=$aptdir/extended_states"
  -o "Dir::Cache=$aptdir/cache"
  -o "Acquire::Languages=none"
)
apt_ready=no

# The deb-src twins of the machine's own Debian lines for its suite and the
# suite's updates and security archives, then a private `apt-get update`.
apt_prepare() {
  [ "$apt_ready" = yes ] && return
  mkdir -p "$aptdir/sources.list.d" "$aptdir/preferences.d" "$aptdir/lists/partial" \
    "$aptdir/cache/archives/partial"
  # shellcheck disable=SC2016 # $(FIELD) is apt's own format syntax
  apt-get indextargets --no-release-info --format '$(TARGET_OF) $(REPO_URI) $(RELEASE) $(COMPONENT)' |
    awk -v suite="$codename" '
      $1 == "deb" && ($3 == suite || index($3, suite "-") == 1) && !seen[$2 " " $3 " " $4]++ {
        key = $2 " " $3
        if (!(key in comps)) order[n++] = key
        comps[key] = comps[key] " " $4
      }
      END { for (i = 0; i < n; i++) print "deb-src " order[i] comps[order[i]] }' \
      >"$aptdir/sources.list.new"
  [ -s "$aptdir/sources.list.new" ] ||
    die "the machine's apt sources have no Debian line for $codename to make deb-src lines from"
  mv "$aptdir/sources.list.new" "$aptdir/sources.list"
  : >"$aptdir/preferences"
  say "apt-get update (private, $aptdir)"
  logged apt apt-get "${apt_opts[@]}" update
  apt_ready=yes
}

# upstream VERSION: the upstream part of a Debian version (no epoch, no revision).
upstream() {
  local v=${1#*:}
  echo "${v%-*}"
}

# versions_newest_first SOURCE: the versions the private apt offers.
versions_newest_first() {
  local v sorted=() i j
  while read -r v; do
    sorted+=("$v")
  done < <(apt-cache "${apt_opts[@]}" showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
  for ((i = 1; i < ${#sorted[@]}; i++)); do
    for ((j = i; j > 0; j--)); do
      if dpkg --compare-versions "${sorted[j]}" gt "${sorted[j - 1]}"; then
        v=${sorted[j]}
        sorted[j]=${sorted[j - 1]}
        sorted[j - 1]=$v
      fi
    done
  done
  printf '%s\n' "${sorted[@]}"
}

# fetch SOURCE DEV_PACKAGE: unpacks the Debian source of SOURCE into
# src/SOURCE/tree and sets fetched_version.
fetch() {
  local pkg=$1 dev=$2 linux=none
  if dpkg-query -W -f='${Status}' "$dev" 2>/dev/null | grep -q 'install ok installed'; then
    linux=$(dpkg-query -W -f='${source:Version}' "$dev")
  fi
  local key="linux=$linux"
  if [ -f "$stamps/src-$pkg" ] && [ "$(head -n1 "$stamps/src-$pkg")" = "$key" ] &&
    [ -d "$src/$pkg/tree" ]; then
    fetched_version=$(sed -n 2p "$stamps/src-$pkg")
    return
  fi

  apt_prepare
  local offered=() candidates=() v
  mapfile -t offered < <(versions_newest_first "$pkg")
  if [ ${#offered[@]} -eq 0 ] || [ -z "${offered[0]}" ]; then
    die "Debian $codename offers no source package $pkg"
  fi
  if [ "$linux" = none ]; then
    candidates=("${offered[@]}")
  else
    for v in "${offered[@]}"; do
      [ "$v" = "$linux" ] && candidates=("$v")
    done
    for v in "${offered[@]}"; do
      [ "$v" != "$linux" ] && [ "$(upstream "$v")" = "$(upstream "$linux")" ] && candidates+=("$v")
    done
    [ ${#candidates[@]} -gt 0 ] ||
      die "$pkg: Linux has $dev $linux, but Debian $codename offers only ${offered[*]}"
  fi

  local dir=$src/$pkg
  rm -rf -- "$dir"
  for v in "${candidates[@]}"; do
    mkdir -p "$dir/download"
    # As root, apt downloads as its own user: let it write there.
    if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
      chown _apt "$dir/download"
    fi
    if (cd "$dir/download" && apt-get "${apt_opts[@]}" source --download-only "$pkg=$v") \
      >>"$logs/src-$pkg.log" 2>&1; then
      logged "src-$pkg" dpkg-source -x "$dir/download/${pkg}_${v#*:}.dsc" "$dir/tree"
      if [ "$linux" != none ] && [ "$v" != "$linux" ]; then
        say "$pkg: Linux has $dev $linux; Debian no longer serves that revision, using $v"
      fi
      printf '%s\n%s\n' "$key" "$v" >"$stamps/src-$pkg"
      fetched_version=$v
      return
    fi
    say "$pkg $v: could not be fetched (see $logs/src-$pkg.log)"
    rm -rf -- "$dir"
  done
  die "$pkg: no source package could be fetched"
}

# cmake_lib NAME SOURCE_DIR CMAKE_ARGS...: configures, builds and installs
# one library into the prefix, in a fresh build folder.
cmake_lib() {
  local name=$1 srcdir=$2
  shift 2
  rm -rf -- "$work/${name:?}" "$logs/$name.log"
  logged "$name" cmake -S "$srcdir" -B "$work/$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKPAL_WINDOWS_DEPS="$deps" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" "$@"
  logged "$name" cmake --build "$work/$name" -j "$jobs"
  logged "$name" cmake --install "$work/$name"
  rm -rf -- "$work/${name:?}"
}

# step NAME VERSION COMMAND...: runs COMMAND unless the stamp says it is done.
step() {
  local name=$1 version=$2
  shift 2
  if stamp_ok "$name" "$version $recipe"; then
    return
  fi
  say "building $name $version"
  local t0=$SECONDS
  "$@"
  stamp_set "$name" "$version $recipe"
  say "  $name done in $((SECONDS - t0)) s"
}

# --- The libraries ---------------------------------------------------------
install_zlib() {
  install -m 644 "$mingw_root/include/zlib.h" "$mingw_root/include/zconf.h" "$deps/include/"
  install -m 644 "$mingw_root/lib/libz.a" "$deps/lib/"
  sed -e "s|^prefix=.*|prefix=$deps|" -e "s|^libdir=.*|libdir=\${prefix}/lib|" \
    -e "s|^includedir=.*|includedir=\${prefix}/include|" \
    "$mingw_root/lib/pkgconfig/zlib.pc" >"$deps/lib/pkgconfig/zlib.pc"
}
step zlib "$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)" install_zlib

fetch libpng1.6 libpng-dev
step libpng "$fetched_version" cmake_lib libpng "$src/libpng1.6/tree" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF

fetch libjpeg-turbo libjpeg62-turbo-dev
step libjpeg-turbo "$fetched_version" cmake_lib libjpeg-turbo "$src/libjpeg-turbo/tree" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_JPEG8=OFF -DWITH_TURBOJPEG=OFF \
  -DWITH_SIMD=ON -DREQUIRE_SIMD=ON -DCMAKE_ASM_NASM_COMPILER=nasm

fetch giflib libgif-dev
step giflib "$fetched_version" cmake_lib giflib "$root/cmake/windows-deps/giflib" \
  -DGIFLIB_SOURCE_DIR="$src/giflib/tree"

fetch libimagequant libimagequant-dev
step libimagequant "$fetched_version" cmake_lib libimagequant "$root/cmake/windows-deps/libimagequant" \
  -DIMAGEQUANT_SOURCE_DIR="$src/libimagequant/tree"

step googletest "$(dpkg-query -W -f='${Version}' googletest)" cmake_lib googletest /usr/src/googletest \
  -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON

say "ready: $deps"
say "configure with: cmake -S $root -B $build/kpal -G Ninja -DCMAKE_TOOLCHAIN_FILE=$toolchain -DKPAL_WINDOWS_DEPS=$deps"
