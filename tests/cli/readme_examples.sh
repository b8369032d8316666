#!/usr/bin/env bash
# Runs every kevra line of the README's shell blocks (and the ffmpeg lines
# that make their clips), in order, as a
# newcomer copies them: from the root of a fresh clone (a scratch folder
# holding only what the repository has), with build/bin/kevra built. Each
# must succeed, and nothing may be written outside out/, the ignored folder.
#   tests/cli/readme_examples.sh README.md BUILD_BIN_DIR
set -euo pipefail
readme=$(realpath "$1")
bin=$(realpath "$2")
root=$(dirname "$readme")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/build" "$scratch/docs/images"
ln -s "$bin" "$scratch/build/bin"
cp "$root/docs/images/card.png" "$scratch/docs/images/"
cd "$scratch"

count=0
while IFS= read -r line; do
  count=$((count + 1))
  echo "+ $line"
  if ! bash -c "set -euo pipefail; $line" >/dev/null </dev/null; then
    echo "README example failed: $line" >&2
    exit 1
  fi
done < <(awk '/^```sh/ { on = 1; next } /^```/ { on = 0 } on && /^(build\/bin\/kevra|ffmpeg) / { print }' "$readme")
if [ "$count" -lt 10 ]; then
  echo "only $count README examples found" >&2
  exit 1
fi

stray=$(find . -path ./out -prune -o -path ./build -prune -o -type f ! -path ./docs/images/card.png -print)
if [ -n "$stray" ]; then
  echo "README examples wrote outside out/: $stray" >&2
  exit 1
fi
echo "$count README examples ran"
