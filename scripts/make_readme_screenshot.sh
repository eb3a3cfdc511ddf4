#!/usr/bin/env bash
# Makes the README's picture of the wizard: the real program, started under a private Xvfb
# with the test photograph as its "Open with" file, is driven with the keyboard to the print
# size page, a new width is typed, and the window is captured once the preview has settled.
# Run it again whenever the wizard's pages change:
#
#   scripts/make_readme_screenshot.sh [OUTPUT.png]      (default docs/wizard-size-page.png)
#
# Builds the program first (build/ or $MAGNORA_BUILD_DIR) and installs ImageMagick and the
# other tools of scripts/deps.sh when they are missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"

if [ "${1:-}" != "--on-display" ]; then
  magnora_install_deps
  magnora_install_tools
  magnora_build
  build=${MAGNORA_BUILD_DIR:-$root/build}
  output=$(realpath -m "${1:-$root/docs/wizard-size-page.png}")
  mkdir -p "$(dirname "$output")"
  exec "$root/tests/support/gui/with-xvfb.sh" "$0" --on-display "$build/magnora" "$output"
fi

program=$2
output=$3
tmp=$(mktemp -d /tmp/magnora-screenshot-XXXXXX)
trap 'rm -rf "$tmp"; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null' EXIT
fail() { echo "make_readme_screenshot.sh: $*" >&2; exit 1; }

cp "$root/tests/data/ladybird.jpg" "$tmp/ladybird.jpg"
mkdir -p "$tmp/config/Korda"
printf 'Language=en_GB\n' > "$tmp/config/Korda/Common.conf"
HOME=$tmp XDG_CONFIG_HOME=$tmp/config LANG=C.UTF-8 LC_ALL=C.UTF-8 "$program" "$tmp/ladybird.jpg" &
pid=$!

wait_window() {
  local i id
  for i in $(seq 1 500); do
    id=$(xdotool search --onlyvisible --pid "$pid" --name "$1" 2>/dev/null | head -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.02
  done
  return 1
}
press() { xdotool windowfocus --sync "$wizard" 2>/dev/null || true; xdotool key --clearmodifiers "$@"; }

wizard=$(wait_window 'Welcome') || fail "the wizard did not start"
press Return
wait_window 'Choose Image' >/dev/null || fail "no image page"
press Return
wait_window 'Image Purpose' >/dev/null || fail "the image page did not open the photograph"
press Return
wait_window 'Select new size' >/dev/null || fail "no size page"
# The width field has the focus: a print width of 10 (inches in this locale), 2.25 times the
# photograph's width.
press ctrl+a
xdotool type --delay 40 "10"
press Tab

# ImageMagick's own convert (another one may come first on the PATH).
convert=/usr/bin/convert
[ -x "$convert" ] || convert=convert
# The preview shows a quick copy at once and renders the method's result in the background
# after a pause: capture until the picture has stayed the same for two seconds.
previous=
same=0
for i in $(seq 1 60); do
  sleep 0.5
  import -window "$wizard" "$tmp/shot.png"
  current=$("$convert" "$tmp/shot.png" rgb:- | md5sum)
  if [ "$current" = "$previous" ]; then same=$((same + 1)); else same=0; fi
  [ $same -ge 4 ] && break
  previous=$current
done
[ $same -ge 4 ] || fail "the window did not settle"
# Without time stamps, so that an unchanged window gives an unchanged file.
"$convert" "$tmp/shot.png" -strip "$output"
echo "wrote $output"
