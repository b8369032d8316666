#!/usr/bin/env bash
# Makes the round-trip table's inputs from kevra's own test card, with
# OpenImageIO, ImageMagick and ffmpeg (so no file from elsewhere is needed),
# and each input's reference: its render written as a 16-bit-safe PNG
# (integer inputs) or a float TIFF (float inputs), both of which hold the
# render's samples exactly. Renders convert no colours (--raw): the table is
# about what each format holds, not about colour spaces.
#   fixtures.sh KEVRA DIR
set -euo pipefail
kevra=$1 dir=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$dir"
mkdir -p "$dir/in" "$dir/ref"
cd "$dir/in"

"$kevra" card --size 64x48 -o card.png
oiio() { oiiotool "$@"; }
# Integer inputs.
cp card.png png8.png
oiio card.png -d uint16 -o png16.png
oiio card.png --ch R,G,B -o jpeg.jpg                                  # with Exif
oiio card.png --eraseattrib 'Exif:.*' -o tif8.tif                       # associated alpha, no Exif
oiio -iconfig oiio:UnassociatedAlpha 1 card.png -o tif8-straight.tif    # unassociated alpha, with Exif
oiio card.png -d uint16 -o tif16-exif.tif
# An ICC profile made here (gamma 2.2, sRGB primaries): carried, never applied.
python3 "$here/make-icc.py" test.icc
oiio card.png -d uint16 --iccread test.icc -o tif16-icc.tif
oiio card.png -d uint10 -o dpx10.dpx
oiio card.png -d uint16 -o dpx16.dpx
oiio card.png -o targa.tga
oiio card.png -o bmp.bmp
convert card.png gif.gif
convert card.png -define webp:lossless=true webp.webp
ffmpeg -nostdin -v error -y -loop 1 -framerate 10 -i card.png -frames:v 3 -c:v ffv1 -pix_fmt rgba clip.mkv
# Float inputs: premultiplied, some with Exif attributes or a data window off the display window.
oiio card.png -d float -o tif-float.tif
oiio card.png -d half -o exr-half.exr
oiio card.png -d float --attrib:type=int Exif:ColorSpace 1 -o exr-float-exif.exr
oiio card.png -d float --fullsize 80x60+0+0 --origin +8+6 -o exr-window.exr

cd "$dir"
for input in in/*; do
    name=$(basename "${input%.*}")
    case "$name" in card|test) continue ;; esac
    case "$name" in
        tif-float|exr-*) ref="ref/$name.tif" ;;
        *) ref="ref/$name.png" ;;
    esac
    if [ "$name" = clip ] || [ "$name" = gif ]; then
        # Read as video (a GIF may be animated): frames to a pattern.
        "$kevra" render "$input" -o "ref/${name}_%d.${ref##*.}" --kevra 20 --raw -q
    else
        "$kevra" render "$input" -o "$ref" --kevra 20 --raw -q
    fi
done
ls ref
