#!/usr/bin/env bash
# The manual page of magnora-cli names every option that `magnora-cli --help` lists, so the
# two cannot drift apart when an option is added.
set -u
cli=$1
page=$2
help=$("$cli" --help) || { echo "FAIL: $cli --help" >&2; exit 1; }
# The page's source writes a hyphen as \-.
text=$(sed 's/\\-/-/g' "$page")
missing=()
for option in $(grep -oE -- '(^|[^a-zA-Z0-9-])--?[a-z][a-z-]*' <<<"$help" | sed -E 's/^[^-]+//' | sort -u); do
  grep -qE -- "(^|[^a-zA-Z0-9-])$option([^a-zA-Z0-9-]|$)" <<<"$text" || missing+=("$option")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "FAIL: $cli --help lists ${missing[*]}, which $page does not describe" >&2
  exit 1
fi
echo "PASS: every option of --help is in $(basename "$page")"
