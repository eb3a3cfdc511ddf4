#!/usr/bin/env bash
# Builds Magnora (installing what is missing) and runs it:
#   ./run.sh                 the wizard
#   ./run.sh ARGS...         the command-line tool (magnora-cli ARGS...)
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
. "$root/scripts/deps.sh"
magnora_install_deps
magnora_build >&2
build=${MAGNORA_BUILD_DIR:-$root/build}
if [ $# -gt 0 ]; then
  exec "$build/magnora-cli" "$@"
fi
if [ -x "$build/magnora" ]; then
  exec "$build/magnora"
fi
exec "$build/magnora-cli" --help
