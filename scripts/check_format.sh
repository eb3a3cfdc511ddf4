#!/usr/bin/env bash
# Lists every C++ file of the source, test, benchmark and fuzz folders that the house style
# (.clang-format) would change, and exits 1 when there is one; `clang-format -i <file>` mends it.
#
#   scripts/check_format.sh [repository root]
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 2
command -v clang-format >/dev/null || { echo "clang-format is not installed" >&2; exit 2; }
mapfile -t files < <(find src tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
unformatted=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  printf '%s is not in the house style (clang-format -i mends it)\n' "${unformatted[@]}"
  exit 1
fi
echo "${#files[@]} files in the house style"
