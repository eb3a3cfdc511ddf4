#!/usr/bin/env bash
# magnora-cli side by side with the tools people use today, on a real photograph resized, JPEG
# quality 100: to 8000 x 6000 from 2000 x 1500 by 400 % and from 4000 x 3000 by 200 %; and, at
# scales off the powers of two, 4000 x 3000 -> 50 % and 2000 x 1500 -> 2.37 x and -> 6 x.
#
#   magnora-cli: Tessel "Generic" (at 400 % also with the AVX2 kernels, MAGNORA_SIMD=avx2, where
#                the processor has AVX-512); at 400 % and 200 % also Tessel "Photo - Detailed"
#                (anti-aliasing off), Tessel "Text" (anti-aliasing on), Tessel XL "Generic"
#   ImageMagick: convert in.jpg -filter Lanczos -resize 400% -quality 100 out.jpg (400 % and 200 %)
#   libvips:     vips resize in.jpg out.jpg[Q=100] 4
#   Pillow:      Image.resize(..., Image.LANCZOS), saved at quality 100
#
# Every command runs once untimed (the warm-up), then RUNS times (default 3) in rounds: each round
# runs every command once, so that a busy minute on a shared machine falls on all the tools
# alike instead of on one of them. Each run is wrapped in /usr/bin/time -v and timed by the
# shell's clock. The table gives the median wall and CPU (user + system)
# seconds, their ratios to magnora-cli's Tessel "Generic" on the same job, and the median peak
# resident memory; it is printed and written to bench/RESULTS.md with the machine's CPU, its
# core count and the load around the measurement.
#
# The photograph comes from a Debian backgrounds package at run time (mate-backgrounds,
# nature/Wood.jpg, 2560 x 1920) and is scaled to both sizes; it is kept below the build folder,
# never in the repository. GNU time is installed when missing; ImageMagick,
# libvips and Pillow are installed from Debian when possible and otherwise skipped with a note.
#
#   bench/compare.sh                   builds magnora-cli in $MAGNORA_BUILD_DIR (default build/)
#   RUNS=5 bench/compare.sh
#   ONLY=400 bench/compare.sh          only the 2000 x 1500 -> 400 % job (also 200, 50, 237, 600)
#   MAGNORA_THREADS=1 bench/compare.sh magnora-cli on one thread
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MAGNORA_BUILD_DIR:-$root/build}
runs=${RUNS:-3}
only=${ONLY:-}
results=$root/bench/RESULTS.md

notes=()
note() { notes+=("$1"); echo "note: $1" >&2; }

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
apt_updated=0
# Installs Debian packages; false when that is not possible here.
install_packages() {
  export DEBIAN_FRONTEND=noninteractive
  if [ $apt_updated -eq 0 ]; then
    "${sudo_cmd[@]}" apt-get update -qq >/dev/null 2>&1 || true
    apt_updated=1
  fi
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$@" >/dev/null 2>&1
}
have_package() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
ensure_package() {
  have_package "$1" && return 0
  echo "installing $1" >&2
  install_packages "$1"
}

# ---- Tools ----

ensure_package time || { echo "GNU time is needed and could not be installed" >&2; exit 1; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target magnora-cli -j "$(nproc)" >&2
cli="$build/magnora-cli"

# Debian's own binaries by their full paths, so nothing earlier on PATH stands in for them.
convert_bin=/usr/bin/convert-im6.q16
[ -x "$convert_bin" ] || convert_bin=/usr/bin/convert
vips_bin=/usr/bin/vips
python_bin=/usr/bin/python3
have_im=0 have_vips=0 have_pil=0
if ensure_package imagemagick && [ -x "$convert_bin" ]; then have_im=1; else note "ImageMagick could not be installed: skipped"; fi
if ensure_package libvips-tools && [ -x "$vips_bin" ]; then have_vips=1; else note "libvips (libvips-tools) could not be installed: skipped"; fi
if ensure_package python3-pil && "$python_bin" -c 'import PIL' 2>/dev/null; then have_pil=1; else note "Pillow (python3-pil) could not be installed: skipped"; fi

# ---- The photograph ----

photos=$build/bench-photos
mkdir -p "$photos"
original=$photos/Wood.jpg
if [ ! -s "$original" ]; then
  installed=/usr/share/backgrounds/mate/nature/Wood.jpg
  if [ -s "$installed" ]; then
    cp "$installed" "$original"
  else
    echo "fetching the photograph from mate-backgrounds" >&2
    fetch=$(mktemp -d)
    (cd "$fetch" && apt-get download mate-backgrounds >/dev/null 2>&1) || {
      install_packages apt-utils >/dev/null 2>&1 || true
      (cd "$fetch" && apt-get download mate-backgrounds >/dev/null 2>&1)
    } || { echo "the photograph could not be fetched (apt-get download mate-backgrounds)" >&2; exit 1; }
    dpkg-deb --fsys-tarfile "$fetch"/mate-backgrounds_*.deb |
      tar -x -O ./usr/share/backgrounds/mate/nature/Wood.jpg >"$original"
    rm -rf "$fetch"
  fi
fi
# Both sizes by libvips' Lanczos-3 when it is there, else by magnora-cli.
scale_photo() {  # width height output
  [ -s "$3" ] && return 0
  if [ $have_vips -eq 1 ]; then
    "$vips_bin" resize "$original" "$3[Q=95]" "$(awk -v w="$1" 'BEGIN { print w / 2560 }')"
  else
    "$cli" "$original" --width "$1" --height "$2" -o "$3" --force --quiet
  fi
}
scale_photo 2000 1500 "$photos/photo-2000x1500.jpg"
scale_photo 4000 3000 "$photos/photo-4000x3000.jpg"

# ---- Measuring ----

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/pillow.py" <<'EOF'
import sys
from PIL import Image
source, target, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
lanczos = getattr(getattr(Image, "Resampling", Image), "LANCZOS")
image = Image.open(source)
image.resize((width, height), lanczos).save(target, quality=100)
EOF

# Median of the numbers on stdin.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

rows=()  # "job|name|wall|cpu|rss_mb|output size"
# The commands to time, in order: job, name, output size and the command line (quoted).
cmd_job=() cmd_name=() cmd_size=() cmd_line=()
# measure job name command...: the warm-up run now (it also checks that the command works and
# gives the output's size); the timed runs follow in rounds, after every job is listed.
measure() {
  local job=$1 name=$2
  shift 2
  local i=${#cmd_job[@]} out=$work/out.jpg
  echo "== warm-up: $job: $name" >&2
  rm -f "$out"
  if ! "$@" >/dev/null 2>"$work/cmd$i.err"; then
    note "$name ($job) failed: $(head -c 300 "$work/cmd$i.err")"
    return 0
  fi
  local quoted="" arg
  for arg in "$@"; do quoted+=" $(printf '%q' "$arg")"; done
  cmd_job+=("$job")
  cmd_name+=("$name")
  cmd_size+=("$(identify_size "$out")")
  cmd_line+=("$quoted")
}

# Every listed command once a round, RUNS rounds; then the medians of each command's runs.
time_rounds() {
  local r i start end
  for ((r = 1; r <= runs; ++r)); do
    for i in "${!cmd_line[@]}"; do
      echo "== round $r of $runs: ${cmd_job[$i]}: ${cmd_name[$i]}" >&2
      start=$EPOCHREALTIME
      if ! eval "/usr/bin/time -v -a -o $(printf '%q' "$work/cmd$i.time")${cmd_line[$i]}" >/dev/null 2>&1; then
        note "${cmd_name[$i]} (${cmd_job[$i]}) failed in round $r"
      fi
      end=$EPOCHREALTIME
      awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }' >>"$work/cmd$i.wall"
    done
  done
  local wall cpu rss
  for i in "${!cmd_line[@]}"; do
    wall=$(median <"$work/cmd$i.wall")
    cpu=$(awk -F': ' '/User time \(seconds\)/ { u = $2 } /System time \(seconds\)/ { print u + $2 }' "$work/cmd$i.time" | median)
    rss=$(awk -F': ' '/Maximum resident set size/ { print $2 / 1024 }' "$work/cmd$i.time" | median)
    rows+=("${cmd_job[$i]}|${cmd_name[$i]}|$wall|$cpu|$rss|${cmd_size[$i]}")
  done
}

# Width x height of a JPEG from its frame header.
identify_size() {
  "$python_bin" - "$1" <<'EOF'
import struct, sys
d = open(sys.argv[1], "rb").read()
i = 2
while i + 9 < len(d):
    marker, length = d[i + 1], struct.unpack(">H", d[i + 2:i + 4])[0]
    if marker in (0xC0, 0xC1, 0xC2):
        h, w = struct.unpack(">HH", d[i + 5:i + 9])
        print(f"{w} x {h}")
        break
    i += 2 + length
else:
    print("?")
EOF
}

# The AVX-512 kernels want F, BW, VL, DQ, VBMI, VBMI2 and VNNI.
avx512=yes
for f in avx512f avx512bw avx512vl avx512dq avx512vbmi avx512_vbmi2 avx512_vnni; do grep -q " $f " /proc/cpuinfo || avx512=no; done

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for job in 400 200 50 237 600; do
  [ -n "$only" ] && [ "$only" != "$job" ] && continue
  case $job in
    400) src=$photos/photo-2000x1500.jpg label="2000 x 1500 -> 400 %" w=8000 h=6000 factor=4 ;;
    200) src=$photos/photo-4000x3000.jpg label="4000 x 3000 -> 200 %" w=8000 h=6000 factor=2 ;;
    50) src=$photos/photo-4000x3000.jpg label="4000 x 3000 -> 50 %" w=2000 h=1500 factor=0.5 ;;
    237) src=$photos/photo-2000x1500.jpg label="2000 x 1500 -> 2.37 x" w=4740 h=3555 factor=2.37 ;;
    600) src=$photos/photo-2000x1500.jpg label="2000 x 1500 -> 6 x" w=12000 h=9000 factor=6 ;;
  esac
  out=$work/out.jpg
  size=(--width "$w" --height "$h")
  measure "$label" 'magnora-cli Tessel "Generic"' "$cli" "$src" "${size[@]}" -o "$out" --force --quiet --preset Generic
  if [ "$job" = 400 ] && [ "$avx512" = yes ]; then
    measure "$label" 'magnora-cli Tessel "Generic", AVX2 kernels' \
      env MAGNORA_SIMD=avx2 "$cli" "$src" "${size[@]}" -o "$out" --force --quiet --preset Generic
  fi
  if [ "$job" = 400 ] || [ "$job" = 200 ]; then
    measure "$label" 'magnora-cli Tessel "Photo - Detailed" (anti-aliasing off)' \
      "$cli" "$src" "${size[@]}" -o "$out" --force --quiet --preset "Photo - Detailed" --set aa=0
    measure "$label" 'magnora-cli Tessel "Text" (anti-aliasing on)' \
      "$cli" "$src" "${size[@]}" -o "$out" --force --quiet --preset Text --set aa=1
    measure "$label" 'magnora-cli Tessel XL "Generic"' \
      "$cli" "$src" "${size[@]}" -o "$out" --force --quiet --method tesselxl --preset Generic
    if [ $have_im -eq 1 ]; then
      measure "$label" 'ImageMagick convert -filter Lanczos' \
        "$convert_bin" "$src" -filter Lanczos -resize "${w}x${h}!" -quality 100 "$out"
    fi
  fi
  if [ $have_vips -eq 1 ]; then
    measure "$label" 'libvips resize (lanczos3)' "$vips_bin" resize "$src" "$out[Q=100]" "$factor"
  fi
  if [ $have_pil -eq 1 ]; then
    measure "$label" 'Pillow resize LANCZOS' "$python_bin" "$work/pillow.py" "$src" "$out" "$w" "$h"
  fi
done
time_rounds
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- Report ----

cpu_model=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
cores=$(nproc)
avx2=$(grep -q ' avx2 ' /proc/cpuinfo && echo yes || echo no)
version() { "$@" 2>/dev/null | head -1 || true; }
{
  echo "# magnora-cli beside ImageMagick, libvips and Pillow"
  echo
  echo "Written by \`bench/compare.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC')."
  echo
  echo "- CPU: $cpu_model, $cores cores available (AVX2: $avx2; AVX-512 with VNNI, VBMI and VBMI2: $avx512)"
  echo "- Load average (1, 5, 15 min) before: $load_before; after: $load_after"
  echo "- magnora-cli threads: ${MAGNORA_THREADS:-default (the core count)}; $runs runs per command after one warm-up, in rounds (every command once a round)"
  echo "- Photograph: mate-backgrounds nature/Wood.jpg (2560 x 1920), scaled to 2000 x 1500 and 4000 x 3000"
  echo "  ($( [ $have_vips -eq 1 ] && echo 'libvips' || echo 'magnora-cli' ) resize, JPEG quality 95); every output is JPEG quality 100"
  if [ $have_im -eq 1 ]; then echo "- $(version "$convert_bin" -version)"; fi
  if [ $have_vips -eq 1 ]; then echo "- $(version "$vips_bin" --version)"; fi
  if [ $have_pil -eq 1 ]; then echo "- Pillow $("$python_bin" -c 'import PIL; print(PIL.__version__)')"; fi
  echo
  echo "Wall and CPU are medians in seconds (CPU = user + system); ratios are to magnora-cli Tessel"
  echo "\"Generic\" on the same job (below 1: faster or smaller than it); peak RSS is the median"
  echo "maximum resident set size."
  current=""
  base_wall="" base_cpu="" base_rss=""
  for row in "${rows[@]}"; do
    IFS='|' read -r job name wall cpu rss size <<<"$row"
    if [ "$job" != "$current" ]; then
      current=$job
      base_wall=$wall base_cpu=$cpu base_rss=$rss
      echo
      echo "## $job"
      echo
      echo "| Tool and setting | Output | Wall s | CPU s | Wall ratio | CPU ratio | Peak RSS MB | RSS ratio |"
      echo "|---|---|---:|---:|---:|---:|---:|---:|"
    fi
    awk -v n="$name" -v s="$size" -v w="$wall" -v c="$cpu" -v r="$rss" -v bw="$base_wall" -v bc="$base_cpu" -v br="$base_rss" \
      'BEGIN { printf "| %s | %s | %.2f | %.2f | %.2f | %.2f | %.0f | %.2f |\n", n, s, w, c, w / bw, c / bc, r, r / br }'
  done
  # Against the peers: magnora-cli's wall time (and at 200 % its peak memory) over each peer's
  # on the same job, and over the faster of libvips and Pillow.
  echo
  echo "## magnora-cli against the peers"
  echo
  echo "| Job | magnora-cli | / Pillow wall | / libvips wall | / faster of the two | / libvips peak RSS |"
  echo "|---|---|---:|---:|---:|---:|"
  printf '%s\n' "${rows[@]}" | awk -F'|' '
    { job[NR] = $1; name[NR] = $2; wall[NR] = $3; rss[NR] = $5
      if ($2 == "Pillow resize LANCZOS") { pil[$1] = $3 }
      if ($2 == "libvips resize (lanczos3)") { vips[$1] = $3; vipsRss[$1] = $5 } }
    function ratio(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }
    END {
      for (i = 1; i <= NR; ++i) {
        if (name[i] !~ /^magnora-cli/) continue
        j = job[i]; p = (j in pil) ? pil[j] : 0; v = (j in vips) ? vips[j] : 0
        best = (p > 0 && (v == 0 || p < v)) ? p : v
        printf "| %s | %s | %s | %s | %s | %s |\n", j, substr(name[i], 13), ratio(wall[i], p), ratio(wall[i], v),
               ratio(wall[i], best), ratio(rss[i], (j in vipsRss) ? vipsRss[j] : 0)
      }
    }'
  if [ ${#notes[@]} -gt 0 ]; then
    echo
    echo "Notes:"
    for n in "${notes[@]}"; do echo "- $n"; done
  fi
} >"$work/results.md"
cp "$work/results.md" "$results"
cat "$results"
