#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and
# runs one of them.
#
#   fuzz/run.sh TARGET [SECONDS] [libFuzzer options...]    TARGET: tga, bmp, gif, jpg, png, tif
#                                                           (decoders) or metadata
#   fuzz/run.sh build                                        only build
#
# The corpus grows in fuzz/corpus/TARGET (not kept in git), starting from the seeds in
# fuzz/seeds/TARGET; crashing inputs land in fuzz/artifacts/. Copy every crashing input into
# tests/data/fuzz/ so the normal test suite keeps feeding it through the decoders.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${MAGNORA_FUZZ_BUILD_DIR:-$root/build-fuzz}

. "$root/scripts/deps.sh"
magnora_packages+=(clang libclang-rt-14-dev)
magnora_install_deps

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
fi
cmake --build "$build" -j "$(nproc)" -- --no-print-directory >/dev/null

target=${1:-}
[ "$target" = build ] && exit 0
case "$target" in
  tga|bmp|gif|jpg|png|tif) max_len=4096 ;;
  # Its inputs are metadata blocks, of which XMP packets and ICC profiles run to kilobytes.
  metadata) max_len=32768 ;;
  *) echo "usage: $0 {tga|bmp|gif|jpg|png|tif|metadata} [seconds] [libFuzzer options...] | $0 build" >&2; exit 2 ;;
esac
seconds=${2:-600}
shift $(( $# >= 2 ? 2 : 1 ))

corpus="$here/corpus/$target"
mkdir -p "$corpus" "$here/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# A target with a dictionary of its format's tokens (fuzz/TARGET.dict) gets it.
dict=()
[ -f "$here/$target.dict" ] && dict=(-dict="$here/$target.dict")
exec "$build/fuzz_$target" "$corpus" "$here/seeds/$target" \
  -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
  -artifact_prefix="$here/artifacts/$target-" -print_final_stats=1 "${dict[@]}" "$@"
