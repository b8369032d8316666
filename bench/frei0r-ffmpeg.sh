#!/usr/bin/env bash
# ffmpeg with the frei0r filter kevra against the same ffmpeg run with its
# own shear filter at the same lean: a 1080p test pattern from lavfi, the
# filter, frames thrown away (-f null), so the runs differ only in the
# filter. Two forms: from the source's own yuv420p (ffmpeg converts to RGBA
# for frei0r; shear works on yuv420p directly) and from RGBA for both
# (format=rgba first). Beside them the floor: the same run without a lean
# (-vf null, -vf format=rgba). Runs alternate, the order swapped every round;
# the script prints each run's median wall and CPU time (user + system) and
# frames per second, and the medians of the paired ratios shear/kevra (above
# 1: kevra is faster), with the load average before and after.
#
#   bench/frei0r-ffmpeg.sh [--runs N] [--frames N] [--size WxH] [--kevra PERCENT] [--build DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

runs=7
frames=240
size=1920x1080
kevra_pct=30
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --kevra) kevra_pct=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "error: unknown option $1" >&2; exit 2 ;;
  esac
done
[ -f "$build/lib/frei0r-1/kevra.so" ] || { echo "error: $build/lib/frei0r-1/kevra.so not built" >&2; exit 1; }
export FREI0R_PATH="$PWD/$build/lib/frei0r-1"

# ffmpeg's shear moves a row by shx times its distance from the centre; the
# effect's Kevra by the percent times the distance from the floor: the same
# slant, shifted. Rows above lean right for a positive Kevra.
shx=$(awk -v k="$kevra_pct" 'BEGIN { printf "%.6f", -k / 100 }')
value=$(awk -v k="$kevra_pct" 'BEGIN { printf "%.6f", (k + 1000) / 2000 }')

measure() {  # "wall cpu" of one run in seconds
  local TIMEFORMAT='%R %U %S' t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  awk '{ printf "%s %.3f\n", $1, $2 + $3 }' <<<"$t"
}
run() {  # FILTERGRAPH
  measure ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" -vf "$1" -f null -
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

names=(yuv-shear yuv-kevra rgba-shear rgba-kevra yuv-floor rgba-floor)
graphs=("shear=shx=$shx:fillcolor=black@0" "frei0r=kevra:$value"
        "format=rgba,shear=shx=$shx:fillcolor=black@0" "format=rgba,frei0r=kevra:$value"
        "null" "format=rgba")
declare -A wall cpu
load_before=$(load)
for ((i = 0; i < runs; i++)); do
  order=(0 1 2 3 4 5)
  ((i % 2 == 1)) && order=(1 0 3 2 5 4)
  for j in "${order[@]}"; do
    read -r w c < <(run "${graphs[$j]}")
    wall[${names[$j]}]+="$w "; cpu[${names[$j]}]+="$c "
  done
done

printf '%s, %d frames, Kevra %s %% (frei0r value %s, shear shx %s), %d rounds, load average %s before, %s after\n' \
  "$size" "$frames" "$kevra_pct" "$value" "$shx" "$runs" "$load_before" "$(load)"
for name in "${names[@]}"; do
  wm=$(median ${wall[$name]}); cm=$(median ${cpu[$name]})
  printf '  %-11s %6.1f fps (median %.2f s wall, %.2f s CPU)\n' "$name:" \
    "$(awk -v t="$wm" -v n="$frames" 'BEGIN { print n / t }')" "$wm" "$cm"
done
ratios() {  # A B: median of A[i] / B[i] over the rounds
  paste <(tr ' ' '\n' <<<"$1" | sed '/^$/d') <(tr ' ' '\n' <<<"$2" | sed '/^$/d') | awk '{ print $1 / $2 }' | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
for form in yuv rgba; do
  printf '  %s: shear / kevra, median of paired ratios: wall %.2f, CPU %.2f\n' "$form" \
    "$(ratios "${wall[$form-shear]}" "${wall[$form-kevra]}")" "$(ratios "${cpu[$form-shear]}" "${cpu[$form-kevra]}")"
done
# What each filter adds to the run, per frame: its run less the floor's.
for form in yuv rgba; do
  for f in shear kevra; do
    printf '  %s-%s over %s-floor: %.2f ms a frame\n' "$form" "$f" "$form" \
      "$(awk -v a="$(median ${wall[$form-$f]})" -v b="$(median ${wall[$form-floor]})" -v n="$frames" 'BEGIN { print 1000 * (a - b) / n }')"
  done
done
