#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks of the installed desktop integration. Each check installs the build
# into a fresh temporary prefix (or, for the package, into this machine) and
# looks at the result with the tools a desktop uses.
#
#   desktop_test.sh CHECK BUILD_DIR [WITH_VIEWER [HARDENING]]
#
# CHECK: layout | desktop-entry | open-with | mime | thumbnailer | man |
#        hardening | deb.
# WITH_VIEWER is 1 when the build has the viewer program. HARDENING says how
# the programs were built: off, full, or nofortify (a Debug build, which has
# no fortified calls).
# Exit codes: 0 passed, 1 failed, 77 skipped (a tool is missing, or not root).
set -euo pipefail

check=$1
build=$2
with_viewer=${3:-1}
hardening=${4:-off}
skip=77

fail() { echo "FAIL: $*" >&2; exit 1; }
skip_because() { echo "SKIPPED: $*" >&2; exit $skip; }
need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || skip_because "$tool is not installed"
  done
}

work=$(mktemp -d)
cleanup_steps=()
cleanup() {
  local step
  for step in "${cleanup_steps[@]}"; do eval "$step" || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# A run stopped by a signal still cleans up (the EXIT trap runs on exit).
trap 'exit 130' INT TERM HUP

# A 2 x 1 KPAL picture: red, blue; raw pixel data.
kpal_fixture() {
  printf 'LAPK\002\000\001\000\000\026\000\002\000\000\000\002\377\000\000\000\000\377\000\001' > "$1"
}

# A 2 x 1 true-colour TGA (type 2, 24 bits, bottom-up): red, blue, which the
# converter turns into the bytes of kpal_fixture.
tga_fixture() {
  printf '\000\000\002\000\000\000\000\000\000\000\000\000\002\000\001\000\030\000\000\000\377\377\000\000' > "$1"
}

# The pictures the "Convert to KPAL" entry is offered for.
convert_types="image/bmp;image/x-bmp;image/vnd.microsoft.icon;image/x-icon;image/jpeg;image/png;image/x-tga;image/x-targa;image/gif;"

install_prefix() {
  prefix=$work/prefix/usr
  cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 \
    || { cat "$work/install.log" >&2; fail "cmake --install failed"; }
  share=$prefix/share
}

# The value of KEY in an ini-style file (first occurrence).
entry_value() { awk -v key="$2=" 'index($0, key) == 1 { print substr($0, length(key) + 1); exit }' "$1"; }

# Width and height of a PNG file, from its IHDR chunk.
png_size() {
  local bytes
  bytes=$(od -An -tu1 -j16 -N8 "$1" | tr -s ' \n' ' ')
  read -r w3 w2 w1 w0 h3 h2 h1 h0 <<<"$bytes"
  echo "$(( (w3 << 24) | (w2 << 16) | (w1 << 8) | w0 ))x$(( (h3 << 24) | (h2 << 16) | (h1 << 8) | h0 ))"
}

programs=(converter kpal-thumbnail kpal-export)
[ "$with_viewer" = 1 ] && programs+=(viewer)

case $check in
layout)
  install_prefix
  for p in "${programs[@]}"; do
    [ -x "$prefix/bin/$p" ] || fail "bin/$p is not installed"
  done
  for f in applications/kpal-viewer.desktop applications/kpal-convert.desktop doc/kpal/copyright \
           mime/packages/kpal.xml thumbnailers/kpal.thumbnailer \
           man/man1/converter.1 man/man1/viewer.1 man/man1/kpal-thumbnail.1 man/man1/kpal-export.1 \
           icons/hicolor/scalable/apps/kpal-viewer.svg icons/hicolor/scalable/mimetypes/image-x-kpal.svg \
           icons/hicolor/48x48/apps/kpal-viewer.png icons/hicolor/48x48/mimetypes/image-x-kpal.png; do
    [ -s "$share/$f" ] || fail "share/$f is not installed"
  done
  # The entries must name what is installed: the programs they start, the
  # MIME type of the package, and the icon.
  desktop=$share/applications/kpal-viewer.desktop
  convert=$share/applications/kpal-convert.desktop
  thumbnailer=$share/thumbnailers/kpal.thumbnailer
  [ "$(entry_value "$desktop" MimeType)" = "image/x-kpal;" ] || fail "desktop entry MimeType"
  [ "$(entry_value "$convert" MimeType)" = "$convert_types" ] \
    || fail "convert entry MimeType is '$(entry_value "$convert" MimeType)', not '$convert_types'"
  [ "$(entry_value "$thumbnailer" MimeType)" = "image/x-kpal;" ] || fail "thumbnailer entry MimeType"
  grep -q '<mime-type type="image/x-kpal">' "$share/mime/packages/kpal.xml" || fail "MIME package type"
  if [ "$with_viewer" = 1 ]; then
    exec_program=$(entry_value "$desktop" Exec | cut -d' ' -f1)
    [ -x "$prefix/bin/$exec_program" ] || fail "desktop entry starts '$exec_program', not installed"
  fi
  case $(entry_value "$desktop" Exec) in *%f*|*%F*|*%u*|*%U*) ;; *) fail "desktop entry Exec takes no file";; esac
  exec_program=$(entry_value "$convert" Exec | cut -d' ' -f1)
  [ -x "$prefix/bin/$exec_program" ] || fail "convert entry starts '$exec_program', not installed"
  [ "$(entry_value "$convert" TryExec)" = "$exec_program" ] || fail "convert entry TryExec"
  [ -s "$share/icons/hicolor/scalable/apps/$(entry_value "$convert" Icon).svg" ] \
    || fail "convert entry icon '$(entry_value "$convert" Icon)' is not installed"
  thumb_program=$(entry_value "$thumbnailer" Exec | cut -d' ' -f1)
  [ -x "$prefix/bin/$thumb_program" ] || fail "thumbnailer entry starts '$thumb_program', not installed"
  [ "$(entry_value "$thumbnailer" TryExec)" = "$thumb_program" ] || fail "thumbnailer TryExec"
  icon=$(entry_value "$desktop" Icon)
  [ -s "$share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "desktop entry icon '$icon' is not installed"
  if command -v python3 >/dev/null 2>&1; then
    for f in apps/kpal-viewer mimetypes/image-x-kpal; do
      python3 -c 'import sys, xml.dom.minidom as m; d = m.parse(sys.argv[1]); sys.exit(d.documentElement.tagName != "svg")' \
        "$share/icons/hicolor/scalable/$f.svg" || fail "scalable/$f.svg is not an SVG document"
    done
  fi
  for size in 16 24 32 48 64 128 256; do
    for f in apps/kpal-viewer mimetypes/image-x-kpal; do
      [ "$(png_size "$share/icons/hicolor/${size}x$size/$f.png")" = "${size}x$size" ] \
        || fail "icon ${size}x$size/$f.png has the wrong size"
    done
  done
  ;;

desktop-entry)
  need desktop-file-validate
  install_prefix
  for entry in kpal-viewer kpal-convert; do
    out=$(desktop-file-validate "$share/applications/$entry.desktop" 2>&1) \
      || fail "desktop-file-validate $entry.desktop: $out"
    # Hints are fine; errors and warnings are not.
    if grep -qiE 'error|warning' <<<"$out"; then fail "desktop-file-validate $entry.desktop: $out"; fi
  done
  # Opening a KPAL file starts the viewer: the entry is the default for the type.
  need update-desktop-database xdg-mime
  update-desktop-database "$share/applications" || fail "update-desktop-database failed"
  # The desktop's cache offers the converter for every picture type it reads,
  # and never for KPAL files, which open in the viewer.
  cache=$share/applications/mimeinfo.cache
  IFS=';' read -r -a types <<<"$convert_types"
  for type in "${types[@]}"; do
    grep -qE "^$type=(.*;)?kpal-convert\.desktop;" "$cache" || fail "mimeinfo.cache does not offer kpal-convert.desktop for $type"
  done
  if grep -qE '^image/x-kpal=(.*;)?kpal-convert\.desktop;' "$cache"; then fail "kpal-convert.desktop is offered for KPAL files"; fi
  mkdir -p "$work/home" "$work/config"
  in_prefix() {
    env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID \
      -u DBUS_SESSION_BUS_ADDRESS PATH="$prefix/bin:$PATH" XDG_DATA_DIRS="$share" XDG_DATA_HOME="$work/home" \
      XDG_CONFIG_HOME="$work/config" XDG_CONFIG_DIRS="$work/config" timeout 30 "$@"
  }
  got=$(in_prefix xdg-mime query default image/x-kpal) || fail "xdg-mime query default failed"
  [ "$got" = kpal-viewer.desktop ] || fail "the default for image/x-kpal is '$got', not kpal-viewer.desktop"
  # GIO (GNOME's file manager) also checks TryExec, hence the prefix in PATH.
  if [ "$with_viewer" = 1 ] && command -v gio >/dev/null 2>&1; then
    got=$(in_prefix gio mime image/x-kpal) || fail "gio mime image/x-kpal failed"
    grep -q '^Default application .*: kpal-viewer.desktop$' <<<"$got" || fail "gio mime image/x-kpal: $got"
    got=$(in_prefix gio mime image/png) || fail "gio mime image/png failed"
    grep -q '^[[:space:]]*kpal-convert.desktop$' <<<"$got" || fail "gio does not offer kpal-convert.desktop for PNG: $got"
  fi
  ;;

open-with)
  # The "Convert to KPAL" entry's command line, filled in as a file manager
  # does for two selected pictures (one name with a space): every picture is
  # converted, whether the entry takes one file a run or all at once.
  install_prefix
  tga_fixture "$work/one.tga"
  tga_fixture "$work/two words.tga"
  kpal_fixture "$work/expected.kpal"
  read -r -a words <<<"$(entry_value "$share/applications/kpal-convert.desktop" Exec)"
  program=$prefix/bin/${words[0]}
  run_entry() {
    local argv=() word
    for word in "${words[@]:1}"; do
      case $word in
      %f|%F) argv+=("$@") ;;
      %*) fail "convert entry Exec has the field code $word, which the converter cannot take" ;;
      *) argv+=("$word") ;;
      esac
    done
    env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$program" "${argv[@]}" || fail "convert entry command failed on $*"
  }
  case " ${words[*]:1} " in
  *" %F "*) run_entry "$work/one.tga" "$work/two words.tga" ;;
  *" %f "*) run_entry "$work/one.tga"; run_entry "$work/two words.tga" ;;
  *) fail "convert entry Exec takes no file: ${words[*]}" ;;
  esac
  for f in one "two words"; do
    [ -f "$work/$f.tga.kpal" ] || fail "the convert entry left '$f.tga' unconverted"
    cmp -s "$work/$f.tga.kpal" "$work/expected.kpal" || fail "the convert entry wrote other bytes for '$f.tga'"
  done
  ;;

mime)
  need update-mime-database xdg-mime mimetype
  install_prefix
  update-mime-database "$share/mime" > "$work/update.log" 2>&1 \
    || { cat "$work/update.log" >&2; fail "update-mime-database failed"; }
  # It only notes that the prefix is not searched yet; anything about our
  # package file is a fault in it.
  if grep -q kpal.xml "$work/update.log"; then cat "$work/update.log" >&2; fail "update-mime-database complains"; fi
  kpal_fixture "$work/picture.kpal"
  cp "$work/picture.kpal" "$work/renamed.bin"
  printf 'xLAPK\002\000\001\000' > "$work/shifted.bin"   # magic not at offset 0
  printf 'LAPX\002\000\001\000' > "$work/other.bin"
  mkdir -p "$work/home"
  # The generic desktop path of xdg-mime reads shared-mime-info through
  # XDG_DATA_DIRS; the session variables would send it elsewhere.
  query() {
    env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID \
      -u DBUS_SESSION_BUS_ADDRESS XDG_DATA_DIRS="$share" XDG_DATA_HOME="$work/home" \
      timeout 30 xdg-mime query filetype "$1"
  }
  for f in picture.kpal renamed.bin; do
    got=$(query "$work/$f") || fail "xdg-mime query filetype $f failed"
    [ "$got" = image/x-kpal ] || fail "$f is '$got', not image/x-kpal"
  done
  for f in shifted.bin other.bin; do
    got=$(query "$work/$f") || fail "xdg-mime query filetype $f failed"
    [ "$got" != image/x-kpal ] || fail "$f is taken for image/x-kpal"
  done
  # GNOME's file manager asks GIO; check it the same way when it is there.
  if command -v gio >/dev/null 2>&1; then
    for f in picture.kpal renamed.bin; do
      got=$(XDG_DATA_DIRS="$share" XDG_DATA_HOME="$work/home" timeout 30 gio info -a standard::content-type "$work/$f" \
            | sed -n 's/.*standard::content-type: //p')
      [ "$got" = image/x-kpal ] || fail "gio: $f is '$got', not image/x-kpal"
    done
  fi
  ;;

thumbnailer)
  # The thumbnailer entry's command line, filled in as a file manager does.
  install_prefix
  kpal_fixture "$work/picture.kpal"
  command=$(entry_value "$share/thumbnailers/kpal.thumbnailer" Exec)
  command=${command//%i/$work/picture.kpal}
  command=${command//%o/$work/thumb.png}
  command=${command//%s/1}
  read -r -a argv <<<"$command"
  timeout 30 "$prefix/bin/${argv[0]}" "${argv[@]:1}" || fail "thumbnailer entry command failed: $command"
  [ "$(png_size "$work/thumb.png")" = 1x1 ] || fail "thumbnail is $(png_size "$work/thumb.png"), not 1x1"
  ;;

man)
  need man groff
  install_prefix
  for page in converter viewer kpal-thumbnail kpal-export; do
    file=$share/man/man1/$page.1
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 timeout 30 man --warnings -l "$file" 2> "$work/warnings") \
      || fail "man -l $page.1 failed"
    [ ! -s "$work/warnings" ] || fail "man -l $page.1 warns: $(cat "$work/warnings")"
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" DIAGNOSTICS FILES EXAMPLES; do
      grep -q "^$section" <<<"$text" || fail "$page.1 has no $section section"
    done
    grep -q "^       $page " <<<"$text" || fail "$page.1 does not name $page in its synopsis"
  done
  ;;

hardening)
  # The installed programs as a hardened build makes them: position
  # independent, relocations read-only and bound at start-up, stack
  # protector, fortified libc calls (somewhere: a program may have no call
  # the compiler can check) and, on x86-64, control-flow protection.
  [ "$hardening" != off ] || skip_because "not a hardened build (KPAL_HARDEN is off)"
  need readelf
  install_prefix
  fortified=()
  for p in "${programs[@]}"; do
    bin=$prefix/bin/$p
    readelf -hW "$bin" | grep -qE '^ *Type: *DYN' || fail "$p is not position independent"
    dynamic=$(readelf -dW "$bin")
    grep -qE '\(FLAGS_1\).*PIE' <<<"$dynamic" || fail "$p is not a position-independent executable"
    grep -qE '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).* NOW' <<<"$dynamic" || fail "$p is not bound at start-up (-z now)"
    readelf -lW "$bin" | grep -q GNU_RELRO || fail "$p has no read-only relocations (-z relro)"
    symbols=$(readelf --dyn-syms -W "$bin")
    grep -q ' __stack_chk_fail' <<<"$symbols" || fail "$p has no stack protector"
    grep -qE ' __[a-z_]+_chk(@|$)' <<<"$symbols" && fortified+=("$p")
    if [ "$(uname -m)" = x86_64 ] && command -v objdump >/dev/null 2>&1; then
      objdump -d --no-show-raw-insn --disassemble=main "$bin" | grep -A1 '<main>:' | grep -q endbr64 \
        || fail "$p: main does not begin with endbr64 (no -fcf-protection)"
    fi
  done
  if [ "$hardening" = full ] && [ ${#fortified[@]} -eq 0 ]; then
    fail "no program calls a fortified libc function (-D_FORTIFY_SOURCE)"
  fi
  ;;

deb)
  need cpack dpkg-deb dpkg-shlibdeps dpkg-parsechangelog flock lintian
  # plugin_check PACKAGE FILE DEPENDS...: the package of a plug-in holds FILE
  # (as dpkg-deb -c names it) and its copyright file, nothing of kpal's own,
  # and depends on each of DEPENDS but not on kpal.
  plugin_check() {
    local package=$1 file=$2 found list relations want
    shift 2
    found=("$work"/package/"$package"_*.deb)
    [ -f "${found[0]}" ] || fail "cpack wrote no $package package"
    list=$(dpkg-deb -c "${found[0]}")
    grep -q " $file\$" <<<"$list" || fail "$package lacks $file"
    grep -q " ./usr/share/doc/$package/copyright\$" <<<"$list" || fail "$package lacks its copyright file"
    ! grep -qE ' \./usr/(bin|share/(applications|mime|thumbnailers|man))/' <<<"$list" \
      || fail "$package holds files of kpal's"
    relations=$(dpkg-deb -f "${found[0]}" Depends)
    for want in "$@"; do
      grep -qF "$want" <<<"$relations" || fail "$package does not depend on $want: $relations"
    done
    ! grep -qE '(^|, )kpal( |,|$)' <<<"$relations" || fail "$package depends on kpal: $relations"
    plugin_debs+=("${found[0]}")
  }
  [ "$(id -u)" -eq 0 ] || skip_because "installing a package needs root"
  (cd "$work" && timeout 240 cpack -G DEB -B "$work/package" --config "$build/CPackConfig.cmake" > "$work/cpack.log" 2>&1) \
    || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
  debs=("$work"/package/kpal_*.deb)
  deb=${debs[0]}
  [ -f "$deb" ] || fail "cpack wrote no kpal_*.deb"
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in libpng16-16 libjpeg62-turbo libc6; do
    grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
  done
  if [ "$with_viewer" = 1 ]; then
    grep -q libsdl2-2.0-0 <<<"$depends" || fail "Depends lacks libsdl2-2.0-0: $depends"
  fi
  # The programs need none of the libraries of the plug-ins for other programs.
  for lib in gimp gegl babl gdk-pixbuf gtk; do
    ! grep -q "$lib" <<<"$depends" || fail "kpal depends on $lib: $depends"
  done
  contents=$(dpkg-deb -c "$deb")
  for f in "${programs[@]/#/./usr/bin/}" ./usr/share/applications/kpal-viewer.desktop \
           ./usr/share/applications/kpal-convert.desktop \
           ./usr/share/mime/packages/kpal.xml ./usr/share/thumbnailers/kpal.thumbnailer \
           ./usr/share/man/man1/converter.1.gz ./usr/share/man/man1/viewer.1.gz \
           ./usr/share/man/man1/kpal-thumbnail.1.gz ./usr/share/man/man1/kpal-export.1.gz \
           ./usr/share/doc/kpal/copyright ./usr/share/doc/kpal/changelog.Debian.gz; do
    grep -q " $f\$" <<<"$contents" || fail "package lacks $f"
  done
  ! grep -qE 'gdk-pixbuf|/gimp/|python' <<<"$contents" || fail "kpal holds a plug-in: $(grep -E 'gdk-pixbuf|/gimp/|python' <<<"$contents")"
  # The plug-ins for other programs, where the build has them, each in a
  # package of its own, in the folder its program reads, with that program's
  # libraries among its Depends.
  loader=""
  plugin_debs=()
  if [ -f "$build/plugins/gdk-pixbuf/libpixbufloader-kpal.so" ]; then
    loader=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)/libpixbufloader-kpal.so
    plugin_check kpal-gdk-pixbuf-loader ".$loader" libgdk-pixbuf-2.0-0
    grep -q kpal-gdk-pixbuf-loader < <(dpkg-deb -f "$deb" Recommends) || fail "kpal does not recommend kpal-gdk-pixbuf-loader"
  fi
  if [ -f "$build/plugins/gimp/file-kpal" ]; then
    plugin_check gimp-plugin-kpal ".$(gimptool-2.0 --gimpplugindir)/plug-ins/file-kpal/file-kpal" libgimp2.0 "gimp (>= 2.10)"
  fi
  # The documents Debian asks for: the copyright file in the machine-readable
  # format, and a changelog whose entry is this package's version, compressed
  # without a time stamp or name (the same bytes on every build).
  mkdir -p "$work/tree"
  dpkg-deb -x "$deb" "$work/tree"
  doc=$work/tree/usr/share/doc/kpal
  [ "$(head -n1 "$doc/copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] \
    || fail "copyright file is not in the machine-readable format"
  grep -q '^License: GPL-3.0+$' "$doc/copyright" || fail "copyright file does not name GPL-3.0+"
  read -r -a gzip_header < <(od -An -tu1 -N8 "$doc/changelog.Debian.gz")
  [ "${gzip_header[0]} ${gzip_header[1]}" = "31 139" ] || fail "changelog.Debian.gz is not gzip-compressed"
  [ $(( gzip_header[3] & 8 )) -eq 0 ] || fail "changelog.Debian.gz keeps a file name"
  [ "${gzip_header[*]:4:4}" = "0 0 0 0" ] || fail "changelog.Debian.gz keeps a time stamp"
  gzip -dc "$doc/changelog.Debian.gz" > "$work/changelog"
  version=$(dpkg-parsechangelog -l "$work/changelog" -S Version) || fail "dpkg-parsechangelog cannot read changelog.Debian"
  [ "$version" = "$(dpkg-deb -f "$deb" Version)" ] || fail "changelog.Debian is for $version, the package is $(dpkg-deb -f "$deb" Version)"
  # The library's packages: the shared library with its SONAME, and what
  # programs that use it build with.
  library_deb=$(echo "$work"/package/libkpal1_*.deb)
  dev_deb=$(echo "$work"/package/libkpal-dev_*.deb)
  [ -f "$library_deb" ] && [ -f "$dev_deb" ] || fail "cpack wrote no libkpal1 and libkpal-dev packages"
  contents=$(dpkg-deb -c "$library_deb")
  grep -qE ' \./usr/lib/[^ ]*/libkpal\.so\.1 -> libkpal\.so\.1\.[0-9]+\.[0-9]+$' <<<"$contents" || fail "libkpal1 lacks libkpal.so.1"
  dpkg-deb -I "$library_deb" triggers | grep -q '^activate-noawait ldconfig$' || fail "libkpal1 has no ldconfig trigger"
  contents=$(dpkg-deb -c "$dev_deb")
  for f in include/kpal.h 'lib/[^ ]*/libkpal\.a' 'lib/[^ ]*/libkpal\.so -> libkpal\.so\.1' \
           'lib/[^ ]*/pkgconfig/kpal\.pc' 'lib/[^ ]*/cmake/kpal/kpal-config\.cmake' share/doc/libkpal-dev/copyright; do
    grep -qE " \./usr/$f\$" <<<"$contents" || fail "libkpal-dev lacks $f"
  done
  grep -q "^Depends: libkpal1 (= $(dpkg-deb -f "$deb" Version))\$" < <(dpkg-deb -f "$dev_deb") \
    || fail "libkpal-dev does not depend on libkpal1 of its version"
  # The Pillow plug-in's package, where the build found Debian's Pillow.
  python_debs=()
  python_deb=$(echo "$work"/package/python3-kpal_*.deb)
  if [ -f "$python_deb" ]; then
    python_debs=("$python_deb")
    grep -q ' \./usr/lib/python3/dist-packages/kpal_pillow\.py$' < <(dpkg-deb -c "$python_deb") \
      || fail "python3-kpal lacks kpal_pillow.py"
    [ "$(dpkg-deb -f "$python_deb" Architecture)" = all ] || fail "python3-kpal is not Architecture: all"
    grep -q python3-pil < <(dpkg-deb -f "$python_deb" Depends) || fail "python3-kpal does not depend on python3-pil"
  elif /usr/bin/python3 -c "import PIL" 2>/dev/null; then
    fail "cpack wrote no python3-kpal package, though Pillow is there"
  fi
  # Debian's package checker: no error and no warning (notes may stay).
  timeout 240 lintian --fail-on error,warning --tag-display-limit 0 "$deb" "$library_deb" "$dev_deb" "${python_debs[@]}" "${plugin_debs[@]}" \
    > "$work/lintian.log" 2>&1 || { cat "$work/lintian.log" >&2; fail "lintian reports errors or warnings"; }

  # One package test on this machine at a time, from whichever build folder.
  # The marker says that the installed package is this test's own, so that a
  # run killed before it could remove the package is cleaned up by the next
  # one; a kpal package installed without the marker is someone's on purpose
  # and is never touched.
  exec 9> /var/tmp/kpal-package-test.lock
  flock -w 300 9 || fail "another package test kept the lock for 5 minutes"
  marker=/var/tmp/kpal-package-test.installed
  packages="gimp-plugin-kpal kpal-gdk-pixbuf-loader python3-kpal libkpal-dev libkpal1 kpal"
  for package in $packages; do
    state=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    case ${state##* } in
    ""|not-installed|config-files) ;;
    *)
      [ -e "$marker" ] || skip_because "a $package package is already installed on this machine"
      echo "removing the packages an interrupted package test left behind" >&2
      # shellcheck disable=SC2086
      timeout 120 dpkg --purge $packages > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --purge failed"; }
      ;;
    esac
  done
  touch "$marker"
  cleanup_steps+=("timeout 120 dpkg --purge $packages > /dev/null 2>&1 && rm -f $marker")
  timeout 240 dpkg -i "$deb" "$library_deb" "$dev_deb" "${python_debs[@]}" "${plugin_debs[@]}" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }

  # A small C program built against the installed library, as its users build.
  source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  # A library built with the sanitizers needs their runtime in the program too.
  sanitize=()
  if readelf -d "$(pkg-config --variable=libdir kpal)/libkpal.so" | grep -q 'libasan'; then
    sanitize=(-fsanitize=address,undefined)
  fi
  # shellcheck disable=SC2046
  cc "${sanitize[@]}" "$source_dir/tests/format/library_use.c" $(pkg-config --cflags --libs kpal) -o "$work/library_use" \
    || fail "a C program does not build with pkg-config kpal"
  [ "$("$work/library_use")" = "26 bytes, ok" ] || fail "the C program built against libkpal went wrong"

  tga_fixture "$work/tiny.tga"
  env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 /usr/bin/converter "$work/tiny.tga" \
    || fail "the installed converter failed on a tiny TGA"
  cmp -s "$work/tiny.tga.kpal" <(kpal_fixture /dev/stdout) || fail "the installed converter wrote other bytes"
  timeout 30 /usr/bin/kpal-thumbnail "$work/tiny.tga.kpal" "$work/thumb.png" 128 \
    || fail "the installed kpal-thumbnail failed"
  [ "$(png_size "$work/thumb.png")" = 2x1 ] || fail "the installed kpal-thumbnail wrote the wrong size"
  timeout 30 /usr/bin/kpal-export "$work/tiny.tga.kpal" || fail "the installed kpal-export failed"
  [ "$(png_size "$work/tiny.tga.kpal.png")" = 2x1 ] || fail "the installed kpal-export wrote the wrong size"
  if [ ${#python_debs[@]} -gt 0 ]; then
    # Python is not built with the sanitizers, so a libkpal that is cannot be
    # loaded into it: the plug-in then reads with its own Python code.
    pure=()
    [ ${#sanitize[@]} -gt 0 ] && pure=(KPAL_PILLOW_PURE=1)
    (cd "$work" && env "${pure[@]}" timeout 60 /usr/bin/python3 -c "import kpal_pillow; from PIL import Image; Image.open('tiny.tga.kpal').save('pillow.png')") \
      || fail "the installed Pillow plug-in cannot open the converter's output"
    [ "$(png_size "$work/pillow.png")" = 2x1 ] || fail "the installed Pillow plug-in gave the wrong size"
  fi
  if [ "$with_viewer" = 1 ]; then
    # Without a display the viewer must end at once with a reason, never wait.
    set +e
    env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 /usr/bin/viewer "$work/tiny.tga.kpal" 2> "$work/viewer.err"
    rc=$?
    set -e
    [ $rc -eq 1 ] || fail "the installed viewer without a display exited $rc, not 1"
    [ -s "$work/viewer.err" ] || fail "the installed viewer without a display said nothing"
  fi
  if command -v man >/dev/null 2>&1; then
    for page in "${programs[@]}"; do
      LC_ALL=C.UTF-8 MANWIDTH=80 timeout 30 man --warnings "$page" > /dev/null 2> "$work/warnings" \
        || fail "man $page failed after the install"
      [ ! -s "$work/warnings" ] || fail "man $page warns: $(cat "$work/warnings")"
    done
  fi
  # The system's MIME database now knows the type (dpkg's triggers ran).
  if command -v xdg-mime >/dev/null 2>&1 && command -v mimetype >/dev/null 2>&1; then
    cp "$work/tiny.tga.kpal" "$work/renamed.bin"
    got=$(env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u XDG_DATA_DIRS -u DBUS_SESSION_BUS_ADDRESS \
          XDG_DATA_HOME="$work/home" timeout 30 xdg-mime query filetype "$work/renamed.bin")
    [ "$got" = image/x-kpal ] || fail "after the install the system takes a KPAL file for '$got'"
  fi
  # gdk-pixbuf's trigger on its loaders folder put the loader in its cache. A
  # loader built with the sanitizers cannot be opened by the system's
  # gdk-pixbuf-query-loaders (their runtime must come first), so the trigger
  # rightly leaves it out of the cache; only a plain build is looked for there.
  pixbuf_cache=$(pkg-config --variable=gdk_pixbuf_cache_file gdk-pixbuf-2.0)
  if [ -n "$loader" ] && ! readelf -d "$loader" | grep -q 'libasan'; then
    grep -qF "\"$loader\"" "$pixbuf_cache" || fail "after the install $pixbuf_cache does not list $loader"
  fi
  # shellcheck disable=SC2086
  timeout 120 dpkg --purge $packages > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --purge failed"; }
  if [ -n "$loader" ] && grep -qF "\"$loader\"" "$pixbuf_cache"; then
    fail "after the purge $pixbuf_cache still lists $loader"
  fi
  rm -f "$marker"
  cleanup_steps=()
  [ ! -e /usr/bin/converter ] || fail "/usr/bin/converter stayed after dpkg --purge"
  [ ! -e /usr/include/kpal.h ] || fail "/usr/include/kpal.h stayed after dpkg --purge"
  [ -z "$loader" ] || [ ! -e "$loader" ] || fail "$loader stayed after dpkg --purge"
  ;;

*)
  fail "unknown check '$check'"
  ;;
esac
echo "passed: $check"
