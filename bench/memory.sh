#!/usr/bin/env bash
# Peak memory of one large enlargement: a 2000 x 1500 JPEG photograph resized to 12000 x 9000
# with magnora-cli, measured with /usr/bin/time -v. Output rows stream into the encoder, so the
# peak should stay far below the 324 MB that the output would take in memory; the target is
# below 100 MB.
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

/usr/bin/time -v "$cli" "$work/photo.jpg" --width 12000 --height 9000 -o "$work/big.jpg" --quiet \
  2>"$work/time.txt"
peak_kb=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$work/time.txt")
seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")
size=$(stat -c %s "$work/big.jpg")
peak_mb=$(awk -v k="$peak_kb" 'BEGIN { printf "%.1f", k / 1024 }')
echo "2000 x 1500 JPEG -> 12000 x 9000 JPEG ($size bytes) in $seconds: peak resident memory $peak_mb MB (limit $limit_mb MB)"
if [ "$peak_kb" -ge $((limit_mb * 1024)) ]; then
  echo "peak memory above the limit" >&2
  exit 1
fi
