#!/usr/bin/env bash
# Installs the build into a temporary prefix, as a user's `cmake --install` would, and checks
# the tree: exactly the expected files in their GNU places and nothing outside the prefix
# (DESTDIR catches any absolute path), the desktop entry and the AppStream metadata valid as
# installed, manual pages that groff reads without a warning and that `man` finds, and the
# installed magnora-cli running.
set -u
build=$1
appstream_id=$2
tmp=$(mktemp -d /tmp/magnora-install-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

prefix=/opt/magnora-test
root=$tmp/root
DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }
tree=$root$prefix

expected="bin/magnora
bin/magnora-cli
share/applications/magnora.desktop
share/doc/magnora/changelog.gz
share/doc/magnora/copyright
share/icons/hicolor/128x128/apps/magnora.png
share/icons/hicolor/256x256/apps/magnora.png
share/icons/hicolor/48x48/apps/magnora.png
share/icons/hicolor/scalable/apps/magnora.svg
share/man/man1/magnora-cli.1.gz
share/man/man1/magnora.1.gz
share/metainfo/$appstream_id.metainfo.xml"
outside=$(cd "$root" && find . -mindepth 1 \( -type f -o -type l \) | sed 's|^\./|/|' | grep -v "^$prefix/")
[ -z "$outside" ] || fail "installed outside the prefix: $outside"
found=$( [ -d "$tree" ] && cd "$tree" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
[ "$found" = "$(LC_ALL=C sort <<<"$expected")" ] ||
  fail "installed files differ from the expected ones:$(diff <(LC_ALL=C sort <<<"$expected") <(echo "$found"))"
for program in magnora magnora-cli; do
  [ -x "$tree/bin/$program" ] || fail "bin/$program is not executable"
done

desktop-file-validate "$tree/share/applications/magnora.desktop" || fail "desktop-file-validate"
exec_line=$(grep '^Exec=' "$tree/share/applications/magnora.desktop")
[ "$exec_line" = "Exec=magnora %f" ] || fail "desktop entry: $exec_line"
# The metadata with the desktop entry and icon it names, as software centres read the tree.
appstreamcli validate-tree --no-net "$tree" >"$tmp/appstream.log" 2>&1 ||
  { cat "$tmp/appstream.log" >&2; fail "appstreamcli validate-tree"; }

for page in magnora magnora-cli; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$tree/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page.1: $warnings"
  where=$(MANPATH="$tree/share/man" man -w "$page" 2>&1)
  [ "$where" = "$tree/share/man/man1/$page.1.gz" ] || fail "man -w $page: $where"
done

help=$("$tree/bin/magnora-cli" --help 2>&1)
[ "${help#Usage: magnora-cli}" != "$help" ] || fail "installed magnora-cli --help: $help"

[ $status -eq 0 ] && echo "PASS: install tree below $prefix"
exit $status
