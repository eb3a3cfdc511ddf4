#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: engine tests need no display,
# GUI tests get one from Xvfb. Exits non-zero on any failure; ctest's summary comes last.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
. "$root/scripts/deps.sh"
magnora_install_deps
magnora_build
build=${MAGNORA_BUILD_DIR:-$root/build}
cd "$build"
jobs=$(nproc)
if [ -n "${DISPLAY:-}" ]; then
  exec ctest --output-on-failure -j "$jobs" "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$jobs" "$@"
