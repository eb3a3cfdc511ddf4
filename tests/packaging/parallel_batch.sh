#!/usr/bin/env bash
# The batch form of the README run on this machine: GNU parallel with --sshlogin ":" (the
# local host) and the same transfer, return and clean-up options as for remote hosts, one
# magnora-cli per file with MAGNORA_THREADS set to the host's cores. Every output must equal,
# byte for byte, that of a single run of magnora-cli on the same file, and the inputs stay.
set -u
cli=$(realpath "$1")
photo=$(realpath "$2")
tmp=$(mktemp -d /tmp/magnora-parallel-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# parallel keeps its state below HOME; magnora-cli is found on the PATH as on a remote host.
export HOME=$tmp
export PATH="$(dirname "$cli"):$PATH"

mkdir -p "$tmp/photos" "$tmp/single"
# A few small, different pictures, one of them with a blank in its name.
"$cli" -q --width 40% "$photo" -o "$tmp/photos/small.jpg" || fail "making small.jpg"
"$cli" -q --width 30% --rotate 90 "$photo" -o "$tmp/photos/turned.jpg" || fail "making turned.jpg"
"$cli" -q --crop 60,40,120,90 "$photo" -o "$tmp/photos/with blank.jpg" || fail "making 'with blank.jpg'"

for f in "$tmp"/photos/*.jpg; do
  MAGNORA_THREADS=1 "$cli" -q --width 200% --output-dir "$tmp/single" "$f" || fail "single run on $f"
done

cd "$tmp" || exit 1
parallel --will-cite --sshlogin 1/: --trc {.}-Resized.jpg \
  'MAGNORA_THREADS=$(nproc) magnora-cli --quiet --width 200% {}' ::: photos/*.jpg ||
  fail "parallel exited with status $?"

count=0
for f in single/*-Resized.jpg; do
  name=$(basename "$f")
  [ -f "photos/$name" ] || fail "parallel did not return photos/$name"
  cmp -s "$f" "photos/$name" || fail "photos/$name differs from the single run's output"
  count=$((count + 1))
done
[ $count -eq 3 ] || fail "$count outputs of single runs, expected 3"
for f in small.jpg turned.jpg "with blank.jpg"; do
  [ -f "photos/$f" ] || fail "the input photos/$f is gone"
done
echo "PASS: $count pictures through GNU parallel equal their single runs"
