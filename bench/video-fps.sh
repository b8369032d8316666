#!/usr/bin/env bash
# Frames per second of `kevra render` on a video, beside ffmpeg's own shear
# filter doing the same lean on the same clip with the same codec settings.
# The clip is a moving test pattern with alpha in ProRes 4444 (.mov), made by
# ffmpeg; both tools read it, lean it by Kevra percent (kevra keeps the
# layer's size with --keep-size, as ffmpeg's shear does) and encode ProRes
# 4444 (prores_ks, profile 4444, yuva444p10le) or H.264 (libx264, crf 23,
# preset medium, yuv420p10le: kevra keeps the 10-bit source's depth). The
# runs alternate between the two tools; the script prints each one's median
# frames per second, the median of the paired ratios kevra/ffmpeg (above 1:
# kevra is faster) and the output sizes.
#
#   bench/video-fps.sh [--runs N] [--frames N] [--size WxH] [--kevra PERCENT]
#                      [--codec prores|h264] [--build DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
frames=48
size=1920x1080
kevra_pct=30
codec=prores
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --kevra) kevra_pct=$2; shift 2 ;;
    --codec) codec=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "error: unknown option $1" >&2; exit 2 ;;
  esac
done
kevra_bin=$build/bin/kevra
[ -x "$kevra_bin" ] || { echo "error: $kevra_bin not built" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=$size:rate=24,format=yuva444p10le,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='1023*min(1,2*X/W)'" \
  -frames:v "$frames" -c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le "$work/src.mov"

# ffmpeg's shear moves a row by shx times its distance from the centre; the
# effect's Kevra by the percent times the distance from the floor: the same
# slant, shifted. Rows above lean right for a positive Kevra.
shx=$(awk -v k="$kevra_pct" 'BEGIN { printf "%.6f", -k / 100 }')
case "$codec" in
  prores) ext=mov; ffargs=(-c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le); kargs=(--codec prores) ;;
  h264) ext=mp4; ffargs=(-c:v libx264 -crf 23 -preset medium -pix_fmt yuv420p10le); kargs=(--codec h264 --crf 23) ;;
  *) echo "error: --codec is prores or h264" >&2; exit 2 ;;
esac

seconds() { local s=$(date +%s.%N); "$@" >/dev/null 2>&1; awk -v a="$s" -v b="$(date +%s.%N)" 'BEGIN { print b - a }'; }
k_times=(); f_times=(); ratios=()
for ((i = 0; i < runs; i++)); do
  k=$(seconds "$kevra_bin" render "$work/src.mov" -o "$work/kevra.$ext" --keep-size -q --kevra "$kevra_pct" "${kargs[@]}")
  f=$(seconds ffmpeg -nostdin -y -v error -i "$work/src.mov" -vf "shear=shx=$shx:fillcolor=black@0" "${ffargs[@]}" "$work/ffmpeg.$ext")
  k_times+=("$k"); f_times+=("$f")
  ratios+=("$(awk -v k="$k" -v f="$f" 'BEGIN { print f / k }')")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
km=$(median "${k_times[@]}"); fm=$(median "${f_times[@]}")
printf '%s %s, %d frames, Kevra %s %%, %d paired runs\n' "$size" "$codec" "$frames" "$kevra_pct" "$runs"
printf '  kevra:  %6.1f fps (median %.2f s), %s bytes\n' "$(awk -v t="$km" -v n="$frames" 'BEGIN { print n / t }')" "$km" "$(stat -c %s "$work/kevra.$ext")"
printf '  ffmpeg: %6.1f fps (median %.2f s), %s bytes\n' "$(awk -v t="$fm" -v n="$frames" 'BEGIN { print n / t }')" "$fm" "$(stat -c %s "$work/ffmpeg.$ext")"
printf '  kevra fps / ffmpeg fps, median of paired ratios: %.2f\n' "$(median "${ratios[@]}")"
