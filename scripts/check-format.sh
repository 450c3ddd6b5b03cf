#!/usr/bin/env bash
# Checks that every C++ source of the project is formatted as .clang-format says (clang-format 14,
# Debian's). Prints the offending lines and exits non-zero on any difference.
# To reformat: scripts/check-format.sh --fix
set -euo pipefail
cd "$(dirname "$0")/.."

format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "check-format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

mapfile -d '' sources < <(find nam io realtime plugin kit amp guitar tests tools bench \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)

if [ "${1:-}" = "--fix" ]; then
  "$format" -i --style=file "${sources[@]}"
else
  "$format" --dry-run -Werror --style=file "${sources[@]}"
fi
