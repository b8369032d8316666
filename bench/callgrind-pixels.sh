#!/usr/bin/env bash
# Instructions the effect's pixel functions execute per output pixel, not
# counting the host's area sampler they call: counted by valgrind's callgrind,
# so the figures do not depend on how busy the machine is. Each scene renders
# one small frame on one thread (kevra_pixel_probe); the effect's share is the
# inclusive cost of its pixel function less that of the sampler, divided by
# the output pixels. The sampler's own cost per sample is shown beside it.
#
#   bench/callgrind-pixels.sh [--build DIR] [--size WxH]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
size=320x240
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "error: unknown option $1" >&2; exit 2 ;;
  esac
done
probe=$build/bin/kevra_pixel_probe
[ -x "$probe" ] || { echo "error: $probe not found: build first (cmake --build $build)" >&2; exit 1; }
command -v valgrind > /dev/null || { echo "error: valgrind not found (scripts/install-deps.sh --bench)" >&2; exit 1; }
width=${size%x*}
height=${size#*x}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# depth kevra height stretching mode
scenes=(
  "16 0 100 stretch plain"
  "16 30 100 stretch plain"
  "16 30 50 tilt plain"
  "16 30 5 stretch plain"
  "16 300 100 stretch plain"
  "16 30 100 stretch setcolor"
  "8 30 100 stretch plain"
  "8 30 100 tilt setcolor"
)

# The largest inclusive count of a function whose name starts with $2.
inclusive() {
  awk -v name="$2" '{
      line = $0; sub(/^ +/, "", line)
      split(line, f, " "); n = f[1]; gsub(",", "", n)
      if (index(line, ":" name "(") > 0 && n + 0 > best) best = n + 0
    } END { print best + 0 }' "$1"
}

printf '%-32s %10s %14s %15s\n' "scene (${width}x${height})" "pixels" "effect instr/px" "sampler instr/px"
for scene in "${scenes[@]}"; do
  read -r depth kevra height_pct stretching mode <<< "$scene"
  out="$work/callgrind.out"
  pixels=$(valgrind --tool=callgrind --callgrind-out-file="$out" \
             "$probe" "$width" "$height" "$depth" "$kevra" "$height_pct" "$stretching" "$mode" 2> /dev/null)
  callgrind_annotate --inclusive=yes --threshold=100 "$out" > "$work/annotated.txt" 2> /dev/null
  if [ "$mode" = setcolor ]; then pixel_fn=SetColorPixel$depth; else pixel_fn=SamplePixel$depth; fi
  if [ "$depth" = 16 ]; then sampler=simhost::area_sample16; else sampler=simhost::area_sample; fi
  effect=$(inclusive "$work/annotated.txt" "$pixel_fn")
  sampled=$(inclusive "$work/annotated.txt" "$sampler")
  # A symbol not found would count as 0 instructions, silently charging the
  # sampler to the effect (or the effect to nothing): stop instead.
  for found in "$pixel_fn:$effect" "$sampler:$sampled"; do
    if [ "${found##*:}" = 0 ]; then
      echo "error: no instructions counted for ${found%:*} in the $depth-bit $mode scene: the symbol is" \
           "missing from callgrind's output (renamed, inlined or stripped?); see $out" >&2
      trap - EXIT
      exit 1
    fi
  done
  awk -v s="$depth-bit K$kevra H$height_pct $stretching $mode" -v px="$pixels" -v e="$effect" -v a="$sampled" \
    'BEGIN { printf "%-32s %10d %14.1f %15.1f\n", s, px, (e - a) / px, a / px }'
done
