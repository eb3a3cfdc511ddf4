#!/usr/bin/env bash
# "Open with": the real wizard program started with file names, as the desktop starts it. A
# photograph whose name has non-ASCII letters ("Größe 日本.jpg") given as the first of two
# arguments opens from the image page (Return, Return reaches the purpose page) in the C
# locale, with a locale that is named but not generated, and with a generated one; a first
# argument that names no file leaves Next disabled on the image page, without any message.
# Run on a display of its own (with-xvfb.sh).
set -u
. "$(dirname "$0")/smoke_lib.sh"
program=$1
photo=$2
tmp=$(mktemp -d /tmp/magnora-openwith-XXXXXX)
trap 'rm -rf "$tmp"; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null' EXIT

name=$(printf 'Gr\303\266\303\237e \346\227\245\346\234\254.jpg')   # "Größe 日本.jpg" in UTF-8
cp "$photo" "$tmp/$name"
# The interface stays English whatever the locale, so that the captions can be compared.
mkdir -p "$tmp/config/Korda" "$tmp/no-locales" "$tmp/locales"
printf 'Language=en_GB\n' > "$tmp/config/Korda/Common.conf"
# A generated German locale of our own (no root needed), found through LOCPATH.
localedef -c -i de_DE -f UTF-8 "$tmp/locales/de_DE.UTF-8" >/dev/null 2>&1 ||
  fail "localedef could not generate de_DE.UTF-8"


# run LABEL EXPECTED-CAPTION-AFTER-TWO-RETURNS ENV... -- ARGS...
run() {
  local label=$1 expected=$2
  shift 2
  local envs=()
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  (cd "$tmp" && exec env -u LANGUAGE -u LC_MESSAGES HOME="$tmp" XDG_CONFIG_HOME="$tmp/config" "${envs[@]}" \
     "$program" "$@") 2>"$tmp/stderr" &
  pid=$!
  local wizard question
  wizard=$(find_window 'Magnora 4 - ') || fail "$label: the wizard window did not appear"
  wait_name "$wizard" "Magnora 4 - Welcome [Step 1 of 7]" || fail "$label: welcome caption"
  press "$wizard" Return
  wait_name "$wizard" "Magnora 4 - Choose Image [Step 2 of 7]" || fail "$label: Return did not move to the image page"
  press "$wizard" Return
  [ "$expected" = "Choose Image [Step 2 of 7]" ] || wait_name "$wizard" "Magnora 4 - $expected" ||
    fail "$label: the image page did not open the file"
  # Keys are handled in order: once the abort question is up, the Return before it has had
  # its effect, and any message it caused would be a window too.
  press "$wizard" Escape
  question=$(find_window '^Magnora 4$') || fail "$label: Escape did not ask whether to abort"
  [ "$(xdotool getwindowname "$wizard")" = "Magnora 4 - $expected" ] ||
    fail "$label: caption '$(xdotool getwindowname "$wizard")', expected 'Magnora 4 - $expected'"
  local windows
  windows=$(xdotool search --onlyvisible --pid "$pid" --name '.' 2>/dev/null | wc -l)
  [ "$windows" -eq 2 ] || fail "$label: $windows windows (a message besides the wizard and the question?)"
  press "$question" Return
  wait "$pid"
  local status=$?
  pid=
  [ "$status" -eq 0 ] || fail "$label: exit status $status"
  echo "PASS: $label"
}

purpose="Image Purpose [Step 3 of 7]"
run "C locale, relative name" "$purpose" LC_ALL=C LANG=C -- "$name" "$tmp/missing.jpg"
run "German locale not generated" "$purpose" LOCPATH="$tmp/no-locales" LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 -- \
  "$tmp/$name" "$tmp/missing.jpg"
run "generated German locale" "$purpose" LOCPATH="$tmp/locales" LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 -- \
  "$tmp/$name" "$tmp/missing.jpg"
run "missing first file" "Choose Image [Step 2 of 7]" LC_ALL=C LANG=C -- "$tmp/no such $name" "$tmp/$name"
