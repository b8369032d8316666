#!/usr/bin/env bash
# Regenerates the README's pictures in docs/images/ with kevra itself: the
# built-in test card and a few renders of it.
#   tools/make-readme-images.sh            uses build/bin/kevra
#   KEVRA=path/to/kevra tools/make-readme-images.sh
#   OUT=folder tools/make-readme-images.sh  writes them there instead (the
#                                           README test compares the two)
set -euo pipefail
cd "$(dirname "$0")/.."
kevra=${KEVRA:-build/bin/kevra}
if [ ! -x "$kevra" ]; then
  echo "error: $kevra not found; build first: cmake -S . -B build && cmake --build build -j" >&2
  exit 1
fi
out=${OUT:-docs/images}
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
# One canvas for a sequence: frames 0, 12 and 24 of a keyframed lean, each at
# its own place in the union of every frame's output; a grey line marks the
# canvas's edge.
frames=$(mktemp -d)
trap 'rm -rf "$frames"' EXIT
"$kevra" card -o "$frames/card.png" --size 160x120
"$kevra" render "$frames/card.png" -o "$frames/f_%02d.png" --frames 25 --kevra -40@0,60@24 --height 100@0,60@24 -q
ffmpeg -nostdin -v error -y -i "$frames/f_00.png" -i "$frames/f_12.png" -i "$frames/f_24.png" -filter_complex \
  "[0]pad=iw+2:ih+2:1:1:color=gray,pad=iw+12:ih:0:0:color=white@0[a];[1]pad=iw+2:ih+2:1:1:color=gray,pad=iw+12:ih:0:0:color=white@0[b];[2]pad=iw+2:ih+2:1:1:color=gray[c];[a][b][c]hstack=3,format=rgba" \
  -frames:v 1 "$out/canvas.png"
ls -l "$out/canvas.png"
# Linear light: a black-and-white edge leaned 20 degrees, filtered on code
# values (left) and with --linear-light (right), eight times enlarged: the
# edge's pixels average light on the right, and look as bright as half white.
ffmpeg -nostdin -v error -y -f lavfi -i "color=white:s=48x32,drawbox=x=0:y=0:w=24:h=32:color=black:t=fill,format=rgba" \
  -frames:v 1 "$frames/edge.png"
"$kevra" render "$frames/edge.png" -o "$frames/codes.png" --kevra 20 -q
"$kevra" render "$frames/edge.png" -o "$frames/light.png" --kevra 20 --linear-light -q
ffmpeg -nostdin -v error -y -i "$frames/codes.png" -i "$frames/light.png" -filter_complex \
  "[0]crop=20:32:22:0,scale=iw*8:ih*8:flags=neighbor,pad=iw+8:ih:0:0:color=gray[a];[1]crop=20:32:22:0,scale=iw*8:ih*8:flags=neighbor[b];[a][b]hstack=2,format=rgba" \
  -frames:v 1 "$out/linear-light.png"
ls -l "$out/linear-light.png"
