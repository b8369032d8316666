#!/usr/bin/env bash
# `kevra render` of a still against the floor of any program that reads it:
# decoding the input PNG and nothing else (kevra_png_decode_floor, libpng,
# the rows as stored). Paired runs, alternating which goes first; printed
# are the median wall and CPU times of each and the median of the pairs'
# ratios kevra / floor, the output's size beside them. With --ref-bin, a
# second kevra (main's, say) joins the rounds, the three in an order that
# turns from round to round, and the median of the paired ratios kevra / ref
# is printed too. Each round also times the floor of writing the output
# (kevra_png_encode_floor: kevra's own output encoded again, the same bytes,
# on every core, nothing else), which bounds a still whose output takes
# longer to encode than its input to decode.
#
#   bench/still-floor.sh [--size WxH] [--bits 8|16] [--input KIND] [--runs N]
#                        [--kevra-bin PATH] [--ref-bin PATH] [--kevra-args 'ARGS'] [--build DIR]
#
# KIND: photo is bench/photo-frame.py's frame (smooth fields, fine grain, a
# transparent band), RGBA; plasma ImageMagick's plasma:fractal (seed 7),
# RGBA; rgb, grey and grey-alpha are the photo as opaque RGB, opaque grey
# and grey with its alpha, at --bits; palette is the photo in 255 colours
# and a transparent one (a tRNS entry for the band), 8 bits only. The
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
    -h|--help) sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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
encode_bin=$build/bin/kevra_png_encode_floor
for b in "$kevra_bin" "$floor_bin" "$encode_bin" ${ref_bin:+"$ref_bin"}; do
  [ -x "$b" ] || { echo "error: $b not found: build first (cmake --build $build)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
in=$work/in.png
width=${size%x*}
height=${size#*x}
photo() { /usr/bin/python3 bench/photo-frame.py "$1" "$width" "$height" "$bits"; }
case "$input" in
  photo) photo "$in" ;;
  plasma)
    if [ "$bits" = 16 ]; then fmt=PNG64; else fmt=PNG32; fi
    convert -size "$size" -seed 7 plasma:fractal -depth "$bits" "$fmt:$in" ;;
  rgb)
    if [ "$bits" = 16 ]; then fmt=PNG48; else fmt=PNG24; fi
    photo "$work/photo.png" && convert "$work/photo.png" -alpha off "$fmt:$in" ;;
  grey) photo "$work/photo.png" && convert "$work/photo.png" -alpha off -colorspace Gray -depth "$bits" "PNG:$in" ;;
  grey-alpha) photo "$work/photo.png" && convert "$work/photo.png" -colorspace Gray -depth "$bits" "PNG:$in" ;;
  palette)
    [ "$bits" = 8 ] || { echo "error: a palette holds 8-bit colours: --bits 8" >&2; exit 2; }
    photo "$work/photo.png" && convert "$work/photo.png" -colors 255 "PNG8:$in" ;;
  *) echo "error: --input is photo, plasma, rgb, grey, grey-alpha or palette" >&2; exit 2 ;;
esac
rm -f "$work/photo.png"
out=$work/out.png
echo "input: $input $size $bits-bit ($(file -b "$in" | cut -d, -f3 | sed 's/^ //')), $(stat -c %s "$in") bytes; kevra: $kevra_bin render IN -o OUT $kevra_args"
python3 - "$runs" "$in" "$out" "$floor_bin" "$encode_bin" "$kevra_bin" "$ref_bin" $kevra_args <<'PY'
import os, resource, statistics, subprocess, sys, time
runs, src, out, floor_bin, encode_bin, kevra_bin, ref_bin, kevra_args = (
    int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6], sys.argv[7], sys.argv[8:])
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
# The encode floor times kevra's output encoded again, in its own process
# (the decode of that output left out of the time it prints).
subprocess.run(commands["kevra"], check=True)
def encode_floor():
    words = subprocess.run([encode_bin, out], check=True, capture_output=True, text=True).stdout.split()
    return float(words[1]), float(words[4])
names = list(commands)
times = {name: [] for name in names}
encode = []
for r in range(runs):
    order = names[r % len(names):] + names[:r % len(names)]
    if r % 2:
        order.reverse()
    for name in order:
        times[name].append(run(name))
    encode.append(encode_floor())
med = lambda v: statistics.median(v)
for name in names:
    print(f"{name:6s} wall {med([t[0] for t in times[name]]):.3f} s  cpu {med([t[1] for t in times[name]]):.3f} s")
def paired(a, b):
    ratios = [x[0] / y[0] for x, y in zip(times[a], times[b])]
    return f"{med(ratios):.2f} (median of {runs} pairs; range {min(ratios):.2f} - {max(ratios):.2f})"
print(f"encode floor (the output encoded alone, every core) wall {med([e[0] for e in encode]):.3f} s  "
      f"cpu {med([e[1] for e in encode]):.3f} s")
print(f"kevra / floor, wall: {paired('kevra', 'floor')}; output {os.path.getsize(out)} bytes")
ratios = [x[0] / max(y[0], e[0]) for x, y, e in zip(times["kevra"], times["floor"], encode)]
print(f"kevra / the larger floor (decode or encode), wall: {med(ratios):.2f} "
      f"(range {min(ratios):.2f} - {max(ratios):.2f})")
if ref_bin:
    print(f"ref / floor, wall: {paired('ref', 'floor')}; output {os.path.getsize(out + '.ref.png')} bytes")
    print(f"kevra / ref, wall: {paired('kevra', 'ref')}")
PY
