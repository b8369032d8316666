#!/usr/bin/env bash
# `kevra render` of a still against the floor of any program that reads it:
# decoding the input PNG and nothing else (kevra_png_decode_floor, libpng,
# the rows as stored). Paired runs, alternating which goes first; printed
# are the median wall and CPU times of each and the median of the pairs'
# ratios kevra / floor, the output's size beside them. With --ref-bin, a
# second kevra (main's, say) joins the rounds, the three in an order that
# turns from round to round, and the median of the paired ratios kevra / ref
# is printed too.
#
#   bench/still-floor.sh [--size WxH] [--bits 8|16] [--input photo|plasma] [--runs N]
#                        [--kevra-bin PATH] [--ref-bin PATH] [--kevra-args 'ARGS'] [--build DIR]
#
# photo is bench/photo-frame.py's frame (smooth fields, fine grain, a
# transparent band); plasma ImageMagick's plasma:fractal (seed 7). The
# kevra run is `kevra render IN -o OUT --kevra 30` at its default settings
# unless --kevra-args says otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

size=3840x2160
bits=8
input=photo
runs=7
build=build
kevra_bin=""
ref_bin=""
kevra_args="--kevra 30"
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  esac
  [ $# -ge 2 ] || { echo "error: $1 needs a value (see --help)" >&2; exit 2; }
  case "$1" in
    --size) size=$2 ;;
    --bits) bits=$2 ;;
    --input) input=$2 ;;
    --runs) runs=$2 ;;
    --build) build=$2 ;;
    --kevra-bin) kevra_bin=$2 ;;
    --ref-bin) ref_bin=$2 ;;
    --kevra-args) kevra_args=$2 ;;
    *) echo "error: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift 2
done
case "$bits" in 8|16) ;; *) echo "error: --bits is 8 or 16" >&2; exit 2 ;; esac
kevra_bin=${kevra_bin:-$build/bin/kevra}
floor_bin=$build/bin/kevra_png_decode_floor
for b in "$kevra_bin" "$floor_bin" ${ref_bin:+"$ref_bin"}; do
  [ -x "$b" ] || { echo "error: $b not found: build first (cmake --build $build)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
in=$work/in.png
width=${size%x*}
height=${size#*x}
case "$input" in
  photo) /usr/bin/python3 bench/photo-frame.py "$in" "$width" "$height" "$bits" ;;
  plasma)
    if [ "$bits" = 16 ]; then fmt=PNG64; else fmt=PNG32; fi
    convert -size "$size" -seed 7 plasma:fractal -depth "$bits" "$fmt:$in" ;;
  *) echo "error: --input is photo or plasma" >&2; exit 2 ;;
esac

out=$work/out.png
echo "input: $input $size $bits-bit, $(stat -c %s "$in") bytes; kevra: $kevra_bin render IN -o OUT $kevra_args"
python3 - "$runs" "$in" "$out" "$floor_bin" "$kevra_bin" "$ref_bin" $kevra_args <<'PY'
import os, resource, statistics, subprocess, sys, time
runs, src, out, floor_bin, kevra_bin, ref_bin, kevra_args = (int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4],
                                                             sys.argv[5], sys.argv[6], sys.argv[7:])
commands = {"floor": [floor_bin, src], "kevra": [kevra_bin, "render", src, "-o", out, "-q"] + kevra_args}
if ref_bin:
    commands["ref"] = [ref_bin, "render", src, "-o", out + ".ref.png", "-q"] + kevra_args
def run(name):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(commands[name], check=True, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
names = list(commands)
times = {name: [] for name in names}
for r in range(runs):
    order = names[r % len(names):] + names[:r % len(names)]
    if r % 2:
        order.reverse()
    for name in order:
        times[name].append(run(name))
med = lambda v: statistics.median(v)
for name in names:
    print(f"{name:6s} wall {med([t[0] for t in times[name]]):.3f} s  cpu {med([t[1] for t in times[name]]):.3f} s")
def paired(a, b):
    ratios = [x[0] / y[0] for x, y in zip(times[a], times[b])]
    return f"{med(ratios):.2f} (median of {runs} pairs; range {min(ratios):.2f} - {max(ratios):.2f})"
print(f"kevra / floor, wall: {paired('kevra', 'floor')}; output {os.path.getsize(out)} bytes")
if ref_bin:
    print(f"ref / floor, wall: {paired('ref', 'floor')}; output {os.path.getsize(out + '.ref.png')} bytes")
    print(f"kevra / ref, wall: {paired('kevra', 'ref')}")
PY
