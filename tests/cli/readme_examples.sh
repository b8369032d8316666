#!/usr/bin/env bash
# Runs every kevra line of the README's shell blocks (and the ffmpeg lines
# that make their clips), in order, as a
# newcomer copies them: from the root of a fresh clone (a scratch folder
# holding only what the repository has), with build/bin/kevra built. Each
# must succeed, and nothing may be written outside out/, the ignored folder;
# the README's pictures, made again, must match docs/images/.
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
# The README's pictures are the current build's: made again, they match
# docs/images/ pixel for pixel.
pictures="$scratch/pictures"
OUT="$pictures" KEVRA="$bin/kevra" bash "$root/tools/make-readme-images.sh" >/dev/null
for picture in "$root"/docs/images/*.png; do
  name=$(basename "$picture")
  differ=$(compare -metric AE "$pictures/$name" "$picture" null: 2>&1) || true
  if [ "$differ" != 0 ]; then
    echo "docs/images/$name is not what this build makes ($differ pixels differ): run tools/make-readme-images.sh" >&2
    exit 1
  fi
done
echo "$count README examples ran; the README's pictures are this build's"
