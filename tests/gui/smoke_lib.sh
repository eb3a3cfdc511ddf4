# Helpers of the smoke tests that drive the real wizard program with xdotool. Sourced; expects
# the program's process id in $pid.

fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits (bounded) for a visible window of the program whose name matches the pattern.
find_window() {
  local pattern=$1 i id
  for i in $(seq 1 250); do
    for id in $(xdotool search --onlyvisible --pid "$pid" --name "$pattern" 2>/dev/null); do
      echo "$id"
      return 0
    done
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.02
  done
  return 1
}

# Waits (bounded) until the window's name is the expected one.
wait_name() {
  local id=$1 expected=$2 i
  for i in $(seq 1 250); do
    [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$expected" ] && return 0
    sleep 0.02
  done
  echo "window name: '$(xdotool getwindowname "$id" 2>/dev/null)', expected '$expected'" >&2
  return 1
}

# Gives the window the keyboard and presses a key.
press() { xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"; xdotool key --clearmodifiers "$2"; }
