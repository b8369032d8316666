#!/usr/bin/env bash
# Makes the image fuzzers' seed corpora from the test card, shrunk to a few
# pixels: fuzz/png/corpus (the PNG forms kevra's reader expands: bit depths,
# grey, palette, transparency, interlacing, colour chunks) and
# fuzz/image/corpus (every format kevra reads through OpenImageIO, in the
# layouts studios meet: scanline and tiled, compressed or not, 8 to 32 bits).
# The seeds are committed; this says how they came.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
png="$root/fuzz/png/corpus" img="$root/fuzz/image/corpus"
mkdir -p "$png" "$img"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
oiiotool "$root/docs/images/card.png" --resize 12x9 -o "$work/card.png"
card="$work/card.png"

# PNG
m() { convert "$card" "$@"; }
m -strip PNG32:"$png/rgba8.png"
m -strip -depth 16 PNG64:"$png/rgba16.png"
m -strip -colorspace Gray -alpha off PNG8:"$png/grey8.png"
m -strip -colorspace Gray -depth 16 -alpha off "$png/grey16.png"
m -strip -colorspace Gray -depth 2 -alpha off "$png/grey2.png"
m -strip -alpha on -colorspace Gray PNG32:"$png/grey-alpha.png"
m -strip -colors 16 PNG8:"$png/palette.png"
m -strip -alpha off PNG24:"$png/rgb8.png"
m -strip -interlace PNG PNG32:"$png/interlaced.png"
m -strip -transparent white -alpha off -type TrueColor PNG24:"$png/rgb-trns.png"
m -strip -set gamma 0.45455 -define png:include-chunk=gAMA,cHRM,sRGB,pHYs PNG32:"$png/colour-chunks.png"

# Every format read through OpenImageIO.
o() { oiiotool "$card" "$@"; }
o -d half --compression zip -o "$img/zip-half.exr"
o -d float --compression piz -o "$img/piz-float.exr"
o -d half --compression rle --tile 8 8 -o "$img/tiled-rle.exr"
o -d half --compression dwaa -o "$img/dwaa.exr"
o -d half --compression none --ch R,G,B -o "$img/rgb-none.exr"
o -d uint8 --compression lzw -o "$img/lzw8.tif"
o -d uint16 --compression zip -o "$img/zip16.tif"
o -d float --compression none -o "$img/float.tif"
o -d uint8 --tile 16 16 --compression zip -o "$img/tiled.tif"
o -d uint16 --planarconfig separate -o "$img/planar16.tif"
o -d uint8 --compression packbits --ch R,G,B -o "$img/packbits-rgb.tif"
o -d uint8 -o "$img/8.dpx"
o -d uint10 --ch R,G,B -o "$img/10.dpx"
o -d uint16 -o "$img/16.dpx"
convert "$card" "$img/card.cin"
o --ch R,G,B -o "$img/card.jpg"
o --ch R,G,B --attrib jpeg:subsampling 4:2:0 --attrib Compression jpeg:50 -o "$img/420.jpg"
o -o "$img/raw.tga"
o --compression rle -o "$img/rle.tga"
o -o "$img/card.bmp"
o --ch R,G,B -o "$img/card.hdr"
o -o "$img/card.webp"
ls "$png" "$img" | wc -l
