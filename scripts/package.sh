#!/usr/bin/env bash
# Builds the Debian package of Magnora and checks it with lintian.
#
#   scripts/package.sh                  build-deb/magnora_<version>_<arch>.deb, then lintian
#   scripts/package.sh --install-check  also installs the package with apt, starts the
#                                       installed wizard from its desktop entry under Xvfb
#                                       (gtk-launch and dex: the welcome page must show), runs
#                                       magnora-cli --help and man magnora-cli, and removes
#                                       the package again (needs root or sudo)
#
# The package is built in its own folder (build-deb/, or $MAGNORA_DEB_BUILD_DIR) with Debian's
# hardening flags added to the project's own; only the two programs and their data files are
# built. Its dependencies are computed from the binaries by dpkg-shlibdeps. The script ends
# with a non-zero status when lintian reports an error or a check fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
magnora_install_deps
magnora_install_tools

build=${MAGNORA_DEB_BUILD_DIR:-$root/build-deb}
# Hardening only: the optimisation level stays the project's (Release).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cxxflags=$(dpkg-buildflags --get CXXFLAGS | sed -E 's/(^| )-(O[0-9s]|g)( |$)/ /g')
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_C_FLAGS="$cppflags $cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target magnora magnora-cli magnora_desktop_files -- --no-print-directory
rm -f "$build"/magnora_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/magnora_*.deb)
echo "== $deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
echo "== lintian"
lintian --info --display-info "$deb" || { echo "package.sh: lintian reports errors" >&2; exit 1; }

[ "${1:-}" = "--install-check" ] || exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
echo "== apt install $deb"
"${sudo[@]}" apt-get install -y -qq "$deb" >/dev/null
trap '"${sudo[@]}" apt-get remove -y -qq magnora >/dev/null; echo "== removed magnora"' EXIT
dpkg -L magnora | grep -E '^/usr/(bin|share/(applications|metainfo|man|icons/hicolor/48))' || true
/usr/bin/magnora-cli --help | head -n 1
man -P cat magnora-cli 2>/dev/null | head -n 4
# The installed wizard, started from its desktop entry on a display of its own.
"$root/tests/support/gui/with-xvfb.sh" bash -c '
  set -u
  check() {
    local how=$1 i id
    for i in $(seq 1 500); do
      id=$(xdotool search --onlyvisible --name "Magnora 4 - Welcome" 2>/dev/null | head -n 1)
      [ -n "$id" ] && break
      sleep 0.02
    done
    [ -n "$id" ] || { echo "FAIL: $how: no welcome page" >&2; return 1; }
    echo "$how: $(xdotool getwindowname "$id"), process $(xdotool getwindowpid "$id")"
    kill "$(xdotool getwindowpid "$id")"
    for i in $(seq 1 250); do xdotool search --onlyvisible --name "Magnora 4" >/dev/null 2>&1 || return 0; sleep 0.02; done
  }
  home=$(mktemp -d) && export HOME=$home XDG_CONFIG_HOME=$home/config LANG=C.UTF-8
  gtk-launch magnora && check "gtk-launch magnora" &&
  dex /usr/share/applications/magnora.desktop && check "dex magnora.desktop"
  status=$?
  rm -rf "$home"
  exit $status'
