#!/usr/bin/env bash
# One cell of the round-trip table: renders an input made by fixtures.sh to
# one output format, then has other programs read the file back:
# ImageMagick's identify must open it at the reference's size, and
# OpenImageIO must find the sample type kevra promises and pixels within the
# format's precision of the render (the input's reference, see fixtures.sh),
# compared premultiplied (a format without alpha holds the render over black).
#   cell.sh KEVRA DIR INPUT OUTPUT_EXTENSION
set -euo pipefail
kevra=$1 dir=$2 input=$3 ext=$4
cd "$dir"
fail() { echo "$input -> .$ext: $*" >&2; exit 1; }

source=$(ls in/"$input".*)
mkdir -p "out/$ext"
if [ "$input" = clip ] || [ "$input" = gif ]; then
    target="out/$ext/${input}_%d.$ext" out="out/$ext/${input}_0.$ext" ref=$(ls ref/"${input}"_0.*)
else
    target="out/$ext/$input.$ext" out=$target ref=$(ls ref/"$input".*)
fi
errors=$("$kevra" render "$source" -o "$target" --kevra 20 --raw -q 2>&1 >/dev/null) || fail "kevra failed: $errors"
[ -z "$errors" ] || fail "kevra said: $errors"

# The render's depth follows the input's samples (a clip's are 8-bit).
# One look at every file's header (oiiotool takes a third of a second to start).
files=("$ref" "$out")
[ "$input" = clip ] || files+=("$source")
headers=$(oiiotool --info "${files[@]}" 2>&1) || fail "oiiotool cannot read it: $headers"
header() { awk -v f="$1" '$1 == f {print}' <<<"$headers"; }
sample_type() { header "$1" | awk '{print $(NF-1)}'; }
samples=uint8
[ "$input" = clip ] || samples=$(sample_type "$source")
case "$samples" in uint8) depth=8 ;; uint10|uint12|uint16) depth=16 ;; half) depth=half ;; *) depth=float ;; esac

# The format precision table: the sample type each output holds for a render
# of each depth, and the largest difference allowed from the render
# (premultiplied, 1 = full scale): none beyond float rounding where the
# output holds the render's samples, a level where it rounds them to fewer
# bits (colour and alpha each off by half a level: 1/255 at 8 bits), half's
# rounding for half, and for lossy formats a mean error instead.
case "$ext:$depth" in
    png:8|tif:8|dpx:8|tga:8)                    type=uint8 max=1e-6 ;;
    png:16|tif:16|dpx:16)                       type=uint16 max=1e-6 ;;
    png:half|png:float|dpx:half|dpx:float)      type=uint16 max=1.6e-5 ;;
    tif:half|tif:float)                         type=float max=1e-6 ;;
    tga:16|tga:half|tga:float)                  type=uint8 max=0.004 ;;
    exr:8|exr:16|exr:half)                      type=half max=5e-4 ;;
    exr:float)                                  type=float max=1e-6 ;;
    jpg:*)                                      type=uint8 mean=0.03 ;;
    webp:*)                                     type=uint8 mean=0.03 ;;
    *) fail "no precision for a $depth render" ;;
esac
# A 10-bit DPX stays 10-bit: a level's rounding, and OpenImageIO's reader
# widens 10-bit samples by a shift (1023 reads as 65472/65535, a level low
# at full scale), for colour and for alpha: two levels premultiplied.
[ "$input:$ext" = dpx10:dpx ] && [ "$(sample_type "$out")" = uint10 ] && type=uint10 max=2e-3

size=$(header "$ref" | awk '{sub(/,/, "", $5); print $3 "x" $5}')
# An EXR keeps its input's display window, a video's frame for a clip (its
# data window, the render, lies in it where the layer put it): that is the
# size identify reads.
if [ "$ext" = exr ] && { [ "$input" = clip ] || [ "$input" = gif ]; }; then
    size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$source" 2>&1) ||
        fail "ffprobe cannot read the input: $size"
elif [ "$ext" = exr ]; then
    size=$(identify -format '%wx%h' "$source" 2>&1) || fail "identify cannot read the input: $size"
fi
seen=$(identify -format '%wx%h' "$out" 2>&1) || fail "identify cannot read it: $seen"
[ "$seen" = "$size" ] || fail "identify reads $seen, the render is $size"
got=$(sample_type "$out")
[ "$got" = "$type" ] || fail "holds $got samples, not $type"

# Straight files are read straight and premultiplied here, in float; EXR is premultiplied already.
straight=(-iconfig oiio:UnassociatedAlpha 1)
reference=("${straight[@]}" "$ref" --premult --origin +0+0 --fullpixels)
output=("${straight[@]}" "$out")
[ "$ext" = exr ] && output=("$out")
case "$ext" in
    jpg) reference+=(--ch R,G,B) ;;
    exr) ;;
    *) output+=(--premult) ;;
esac
output+=(--origin +0+0 --fullpixels)
report=$(oiiotool "${reference[@]}" "${output[@]}" --diff 2>&1 || true)
grep -q -E "PASS|FAIL|WARNING" <<<"$report" || fail "oiiotool cannot compare it: $report"
worst=$(awk '/Max error/ {print $4}' <<<"$report")
average=$(awk '/Mean error/ {print $4}' <<<"$report")
if [ -n "${mean:-}" ]; then
    awk -v e="${average:-0}" -v t="$mean" 'BEGIN {exit !(e <= t)}' || fail "mean error $average beyond $mean"
else
    awk -v e="${worst:-0}" -v t="$max" 'BEGIN {exit !(e <= t)}' || fail "error $worst beyond $max: $report"
fi
