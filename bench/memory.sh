#!/usr/bin/env bash
# Peak memory of large enlargements: a 2000 x 1500 JPEG photograph resized with magnora-cli to
# 8000 x 6000 and to 30000 x 22500, measured with /usr/bin/time -v. Output rows stream into the
# encoder, so the peak should not grow with the output (the larger output would take 2 GB in
# memory): both peaks are printed with their difference, and each must stay below the limit
# (100 MB unless LIMIT_MB says otherwise).
#
#   bench/memory.sh              builds magnora-cli in $MAGNORA_BUILD_DIR (default build/)
#   LIMIT_MB=100 bench/memory.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MAGNORA_BUILD_DIR:-$root/build}
limit_mb=${LIMIT_MB:-100}

if [ ! -x /usr/bin/time ]; then
  echo "installing GNU time" >&2
  if [ "$(id -u)" -eq 0 ]; then apt-get install -y time >&2; else sudo apt-get install -y time >&2; fi
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target magnora-cli -j "$(nproc)" >&2
cli="$build/magnora-cli"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The source: a textured 2000 x 1500 picture written as a 24-bit BMP, turned into a JPEG by the
# tool itself (no size given: the same size).
python3 - "$work/source.bmp" <<'EOF'
import struct, sys
w, h = 2000, 1500
row_bytes = (w * 3 + 3) & ~3
pixels = bytearray(row_bytes * h)
seed = 1
for y in range(h):
    base = (h - 1 - y) * row_bytes
    for x in range(w):
        seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
        n = (seed >> 16) % 24
        i = base + x * 3
        pixels[i] = (x // 8 + n) & 255
        pixels[i + 1] = (y // 6 + n) & 255
        pixels[i + 2] = ((x + y) // 14 + n) & 255
header = struct.pack('<2sIHHI', b'BM', 54 + len(pixels), 0, 0, 54)
info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
with open(sys.argv[1], 'wb') as f:
    f.write(header + info + pixels)
EOF
"$cli" "$work/source.bmp" -o "$work/photo.jpg" --quiet

# Peak resident memory in kB of one resize to width x height, its wall time, and the file size.
measure() {
  /usr/bin/time -v "$cli" "$work/photo.jpg" --width "$1" --height "$2" -o "$work/big.jpg" --quiet 2>"$work/time.txt"
  peak_kb=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$work/time.txt")
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")
  size=$(stat -c %s "$work/big.jpg")
  rm -f "$work/big.jpg"
}
status=0
peaks=()
for target in 8000x6000 30000x22500; do
  measure "${target%x*}" "${target#*x}"
  peaks+=("$peak_kb")
  peak_mb=$(awk -v k="$peak_kb" 'BEGIN { printf "%.1f", k / 1024 }')
  echo "2000 x 1500 JPEG -> ${target/x/ x } JPEG ($size bytes) in $seconds: peak resident memory $peak_mb MB (limit $limit_mb MB)"
  if [ "$peak_kb" -ge $((limit_mb * 1024)) ]; then
    echo "peak memory above the limit" >&2
    status=1
  fi
done
awk -v a="${peaks[0]}" -v b="${peaks[1]}" \
  'BEGIN { printf "30000 x 22500 against 8000 x 6000: %+.1f MB (%+.0f %%)\n", (b - a) / 1024, 100 * (b - a) / a }'
exit $status
