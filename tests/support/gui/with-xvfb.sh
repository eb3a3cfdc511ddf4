#!/usr/bin/env bash
# Runs a GUI test program on an X display of its own: a private Xvfb that picks a free display
# number, so that test processes running side by side never share one. Listing the tests needs
# no display.
set -u
for arg in "$@"; do
  case "$arg" in --gtest_list_tests*) exec "$@" ;; esac
done
fifo=$(mktemp -u /tmp/magnora-xvfb-XXXXXX)
mkfifo "$fifo"
exec 3<>"$fifo"
rm -f "$fifo"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb=$!
display=""
read -r -t 20 display <&3 || true
exec 3<&-
if [ -z "$display" ]; then
  kill "$xvfb" 2>/dev/null
  echo "with-xvfb.sh: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$display"
"$@"
status=$?
# The server is asked to end, and made to if it has not within five seconds.
kill "$xvfb" 2>/dev/null
for _ in $(seq 50); do
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
kill -9 "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit $status
