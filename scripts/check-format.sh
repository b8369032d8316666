#!/usr/bin/env bash
# Fails when C++ sources are not formatted as .clang-format says.
#   scripts/check-format.sh          every tracked .cpp and .h file
#   scripts/check-format.sh BASE     only the lines changed since this branch left BASE (e.g. main)
# scripts/check-format.sh --fix [BASE] formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
fix=no
if [ "${1:-}" = --fix ]; then
  fix=yes
  shift
fi
base=${1:-}
format=$(command -v clang-format-14 || command -v clang-format || true)
[ -n "$format" ] || { echo "check-format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2; exit 2; }

if [ -n "$base" ]; then
  base=$(git merge-base "$base" HEAD)
  git_format=$(command -v git-clang-format-14 || command -v git-clang-format)
  if [ "$fix" = yes ]; then
    "$git_format" --binary "$format" --extensions cpp,h "$base" -- || true
    exit 0
  fi
  out=$("$git_format" --binary "$format" --extensions cpp,h --diff "$base" -- || true)
  case "$out" in
    ""|"no modified files to format"|"clang-format did not modify any files") echo "check-format: the lines changed since ${1} are formatted"; exit 0 ;;
  esac
  echo "$out"
  echo "check-format: the lines above, changed since ${1}, are not formatted (scripts/check-format.sh --fix ${1})" >&2
  exit 1
fi

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "$fix" = yes ]; then
  "$format" -i --style=file "${files[@]}"
  exit 0
fi
if ! "$format" --dry-run --Werror --style=file "${files[@]}" 2>/tmp/check-format.$$; then
  grep 'code should be clang-formatted' /tmp/check-format.$$ | cut -d: -f1 | sort -u | sed 's/^/check-format: not formatted: /' >&2
  rm -f /tmp/check-format.$$
  echo "check-format: run scripts/check-format.sh --fix" >&2
  exit 1
fi
rm -f /tmp/check-format.$$
echo "check-format: every file is formatted"
