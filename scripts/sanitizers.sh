#!/usr/bin/env bash
# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer, into
# build-asan/ (or $MAGNORA_ASAN_BUILD_DIR), as CI's sanitizer stage runs it (.ci/run). Extra
# arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. "$root/scripts/sanitize.sh"
asan=${MAGNORA_ASAN_BUILD_DIR:-$root/build-asan}
sanitized_build "$asan" "$magnora_asan_flags"
magnora_asan_options
MAGNORA_BUILD_DIR=$asan exec ./test.sh "$@"
