#!/usr/bin/env bash
# Starts the real wizard program as a person would, on a first run: the welcome page's caption,
# Return moves to the image page, Escape asks whether to abort, and Yes ends the program with
# status 0, leaving no window behind. Run on a display of its own (with-xvfb.sh).
set -u
. "$(dirname "$0")/smoke_lib.sh"
program=$1
home=$(mktemp -d /tmp/magnora-smoke-XXXXXX)
trap 'rm -rf "$home"; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null' EXIT

HOME=$home XDG_CONFIG_HOME=$home/config LANG=C.UTF-8 LC_ALL=C.UTF-8 "$program" &
pid=$!

wizard=$(find_window 'Magnora 4 - ') || fail "the wizard window did not appear"
wait_name "$wizard" "Magnora 4 - Welcome [Step 1 of 7]" || fail "welcome caption"
press "$wizard" Return
wait_name "$wizard" "Magnora 4 - Choose Image [Step 2 of 7]" || fail "Return did not move to the image page"
press "$wizard" Escape
question=$(find_window '^Magnora 4$') || fail "Escape did not ask whether to abort"
press "$question" Return   # Yes is the question's default button
for i in $(seq 1 250); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.02
done
kill -0 "$pid" 2>/dev/null && fail "the program is still running after Yes"
wait "$pid"
status=$?
pid=
[ "$status" -eq 0 ] || fail "exit status $status"
echo "PASS: welcome, Return to the image page, Escape, Yes: exit status 0"
