#!/usr/bin/env bash
# Frames per second of `kevra render` on a video, beside ffmpeg's own shear
# filter doing the same lean on the same clip with the same codec settings.
# The clip is a moving test pattern with alpha in ProRes 4444 (.mov), made by
# ffmpeg; both tools read it, lean it by Kevra percent (kevra keeps the
# layer's size with --keep-size, as ffmpeg's shear does) and encode ProRes
# 4444 (prores_ks, profile 4444, yuva444p10le) or H.264 (libx264, crf 23,
# preset medium, yuv420p10le for both: kevra's default in .mp4 is 8 bits). Beside
# them runs the floor: ffmpeg transcoding the same clip with the same codec
# settings and no filter, what a free effect would cost. The runs alternate
# between the three; the script prints each one's median wall time and
# frames per second, its median CPU time (user + system) and page faults
# (where perf counts them), the medians of the paired ratios ffmpeg/kevra
# and floor/kevra of wall and of CPU time (above 1: kevra is faster), the
# output sizes and the load average before and after.
# With --base DIR a second kevra build (DIR/bin/kevra, say main's) runs in
# the same rounds, and the paired ratios base/kevra are printed as well.
#
#   bench/video-fps.sh [--runs N] [--frames N] [--size WxH] [--kevra PERCENT]
#                      [--codec prores|h264] [--build DIR] [--base DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
frames=48
size=1920x1080
kevra_pct=30
codec=prores
build=build
base=
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --kevra) kevra_pct=$2; shift 2 ;;
    --codec) codec=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --base) base=$2; shift 2 ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "error: unknown option $1" >&2; exit 2 ;;
  esac
done
kevra_bin=$build/bin/kevra
[ -x "$kevra_bin" ] || { echo "error: $kevra_bin not built" >&2; exit 1; }
if [ -n "$base" ]; then
  base_bin=$base/bin/kevra
  [ -x "$base_bin" ] || { echo "error: $base_bin not built" >&2; exit 1; }
fi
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
  h264) ext=mp4; ffargs=(-c:v libx264 -crf 23 -preset medium -pix_fmt yuv420p10le); kargs=(--codec h264 --crf 23 --pix-fmt yuv420p10le) ;;
  *) echo "error: --codec is prores or h264" >&2; exit 2 ;;
esac

# "wall cpu faults" of one run, in seconds, CPU being user + system of the
# process and its children, and its page faults (perf stat's count; 0
# where perf cannot count them).
measure() {
  local TIMEFORMAT='%R %U %S' t faults=0
  if perf stat -x, -e page-faults -o "$work/faults" true 2>/dev/null; then
    t=$( { time perf stat -x, -e page-faults -o "$work/faults" "$@" >/dev/null 2>&1; } 2>&1 )
    faults=$(awk -F, '/page-faults/ { print $1 }' "$work/faults")
  else
    t=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  fi
  awk -v f="${faults:-0}" '{ printf "%s %.3f %s\n", $1, $2 + $3, f }' <<<"$t"
}
load() { cut -d' ' -f1-3 /proc/loadavg; }
load_before=$(load)
k_wall=(); k_cpu=(); f_wall=(); f_cpu=(); b_wall=(); b_cpu=()
p_wall=(); p_cpu=(); k_pf=(); f_pf=(); p_pf=(); b_pf=()
wall_ratios=(); cpu_ratios=(); floor_wall_ratios=(); floor_cpu_ratios=(); base_wall_ratios=(); base_cpu_ratios=()
for ((i = 0; i < runs; i++)); do
  read -r kw kc kf < <(measure "$kevra_bin" render "$work/src.mov" -o "$work/kevra.$ext" --keep-size -q --kevra "$kevra_pct" "${kargs[@]}")
  read -r fw fc ff < <(measure ffmpeg -nostdin -y -v error -i "$work/src.mov" -vf "shear=shx=$shx:fillcolor=black@0" "${ffargs[@]}" "$work/ffmpeg.$ext")
  read -r pw pc pf < <(measure ffmpeg -nostdin -y -v error -i "$work/src.mov" "${ffargs[@]}" "$work/floor.$ext")
  k_wall+=("$kw"); k_cpu+=("$kc"); f_wall+=("$fw"); f_cpu+=("$fc"); p_wall+=("$pw"); p_cpu+=("$pc")
  k_pf+=("$kf"); f_pf+=("$ff"); p_pf+=("$pf")
  wall_ratios+=("$(awk -v k="$kw" -v f="$fw" 'BEGIN { print f / k }')")
  cpu_ratios+=("$(awk -v k="$kc" -v f="$fc" 'BEGIN { print f / k }')")
  floor_wall_ratios+=("$(awk -v k="$kw" -v p="$pw" 'BEGIN { print p / k }')")
  floor_cpu_ratios+=("$(awk -v k="$kc" -v p="$pc" 'BEGIN { print p / k }')")
  if [ -n "$base" ]; then
    read -r bw bc bf < <(measure "$base_bin" render "$work/src.mov" -o "$work/base.$ext" --keep-size -q --kevra "$kevra_pct" "${kargs[@]}")
    b_wall+=("$bw"); b_cpu+=("$bc"); b_pf+=("$bf")
    base_wall_ratios+=("$(awk -v k="$kw" -v b="$bw" 'BEGIN { print b / k }')")
    base_cpu_ratios+=("$(awk -v k="$kc" -v b="$bc" 'BEGIN { print b / k }')")
  fi
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
line() {  # name, wall times, cpu times, output file, page faults
  local name=$1 file=$4 wm cm fm
  wm=$(median $2); cm=$(median $3); fm=$(median $5)
  printf '  %-7s %6.1f fps (median %.2f s wall, %.2f s CPU, %.0f page faults), %s bytes\n' "$name:" \
    "$(awk -v t="$wm" -v n="$frames" 'BEGIN { print n / t }')" "$wm" "$cm" "$fm" "$(stat -c %s "$file")"
}
printf '%s %s, %d frames, Kevra %s %%, %d paired runs, load average %s before, %s after\n' \
  "$size" "$codec" "$frames" "$kevra_pct" "$runs" "$load_before" "$(load)"
line kevra "${k_wall[*]}" "${k_cpu[*]}" "$work/kevra.$ext" "${k_pf[*]}"
line ffmpeg "${f_wall[*]}" "${f_cpu[*]}" "$work/ffmpeg.$ext" "${f_pf[*]}"
line floor "${p_wall[*]}" "${p_cpu[*]}" "$work/floor.$ext" "${p_pf[*]}"
printf '  ffmpeg / kevra, median of paired ratios: wall %.2f, CPU %.2f\n' "$(median "${wall_ratios[@]}")" "$(median "${cpu_ratios[@]}")"
printf '  floor / kevra (kevra frame rate / plain transcode), median of paired ratios: wall %.2f, CPU %.2f\n' \
  "$(median "${floor_wall_ratios[@]}")" "$(median "${floor_cpu_ratios[@]}")"
if [ -n "$base" ]; then
  line base "${b_wall[*]}" "${b_cpu[*]}" "$work/base.$ext" "${b_pf[*]}"
  printf '  base / kevra, median of paired ratios: wall %.2f, CPU %.2f\n' "$(median "${base_wall_ratios[@]}")" "$(median "${base_cpu_ratios[@]}")"
fi
