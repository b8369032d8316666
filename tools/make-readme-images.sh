#!/usr/bin/env bash
# Regenerates the README's pictures in docs/images/ with kevra itself: the
# built-in test card and a few renders of it.
#   tools/make-readme-images.sh            uses build/bin/kevra
#   KEVRA=path/to/kevra tools/make-readme-images.sh
set -euo pipefail
cd "$(dirname "$0")/.."
kevra=${KEVRA:-build/bin/kevra}
if [ ! -x "$kevra" ]; then
  echo "error: $kevra not found; build first: cmake -S . -B build && cmake --build build -j" >&2
  exit 1
fi
out=docs/images
mkdir -p "$out"

"$kevra" card -o "$out/card.png" --size 320x240
# Leaning: Stretching on keeps the height.
"$kevra" render "$out/card.png" -o "$out/lean.png" --kevra 30 -q
# Tilted: Stretching off shortens the layer as it leans.
"$kevra" render "$out/card.png" -o "$out/tilt.png" --kevra 50 --stretching off -q
# Mirrored about the floor (the bottom edge), a little squashed and leaning.
"$kevra" render "$out/card.png" -o "$out/mirror.png" --height -70 --kevra 25 -q
# Silhouette: one colour, the alpha of the leaning card.
"$kevra" render "$out/card.png" -o "$out/silhouette.png" --kevra -40 --set-color on --color '#2A6FDB' -q
ls -l "$out"
