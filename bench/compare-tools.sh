#!/usr/bin/env bash
# End-to-end comparison of `kevra render` with the tools a user would reach
# for instead: ImageMagick (`convert +distort AffineProjection`), OpenImageIO
# (`oiiotool --warp`), FFmpeg (`pad` + `shear`) and OpenCV (`warpAffine`,
# through python3-opencv). Each reads the same PNG, leans it by the same
# amount (Stretching on: every row shifts by Kevra x its distance from the
# bottom edge) and writes a PNG, as a user would, once with the tool's
# defaults and once with its fast PNG settings (OpenCV's defaults are those).
#
#   bench/compare-tools.sh [--size 1080p|4K|WxH] [--bits 8|16] [--runs N]
#                          [--kevra PERCENT] [--build DIR] [--kevra-bin PATH]
#                          [--kevra-args 'ARGS'] [--ref-bin PATH]
#                          [--tools LIST] [--keep DIR]
#
# --kevra-bin picks the kevra to measure (default DIR/bin/kevra, with its
# Kevra.so beside it) and --kevra-args adds options to its command line;
# --ref-bin adds a second kevra, run with the same options, as the tool
# `kevra-ref` (to measure a change against main's build). --tools takes a
# comma-separated subset of: kevra kevra-fastpng kevra-ref imagemagick
# imagemagick-fastpng oiiotool oiiotool-fastpng ffmpeg ffmpeg-fastpng opencv
# (kevra-fastpng: --compression fast, where kevra has it). --keep keeps the
# input, the outputs and every run's figures (runs.tsv) in DIR.
#
# Method: N rounds; in each every tool runs once, in an order that rotates
# from round to round, so a slow spell of a shared machine meets them alike.
# A tool's figure is the median over the rounds of (its time / kevra's time
# in the same round): above 1, kevra is faster. Wall time, CPU time (user +
# system) and peak memory (maximum resident set) come from the process
# itself; the output's size is printed beside them.
#
# Fast PNG settings, as near to equal as each tool allows: zlib level 1 and
# the Sub filter everywhere; run-length matching (Z_RLE) where the tool can
# choose it (kevra's --compression fast, ImageMagick; OpenCV's default);
# FFmpeg and oiiotool have no such option and use zlib's default strategy. Resampling differs by tool:
# kevra a box filter, ImageMagick its default EWA filter (Robidoux),
# oiiotool its default lanczos3, FFmpeg and OpenCV bilinear. FFmpeg's shear
# is about the centre row, so the input is padded on both sides by half the
# lean and the result is the same lean shifted sideways; its bottom row
# comes out transparent.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
bits=8
kevra_pct=30
size=4K
build=build
kevra_bin=""
kevra_args=""
ref_bin=""
tool_list=""
keep=""
usage() { sed -n '2,39p' "$0" | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) ;;
    *) [ $# -ge 2 ] || { echo "error: $1 needs a value (see --help)" >&2; exit 2; } ;;
  esac
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --bits) bits=$2; shift 2 ;;
    --kevra) kevra_pct=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --kevra-bin) kevra_bin=$2; shift 2 ;;
    --kevra-args) kevra_args=$2; shift 2 ;;
    --ref-bin) ref_bin=$2; shift 2 ;;
    --tools) tool_list=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "error: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
case "$bits" in 8|16) ;; *) echo "error: --bits is 8 or 16" >&2; exit 2 ;; esac
case "$runs" in ''|*[!0-9]*|0) echo "error: --runs takes a whole number above 0" >&2; exit 2 ;; esac
case "$size" in
  1080p) size=1920x1080 ;;
  4K|4k) size=3840x2160 ;;
  [0-9]*x[0-9]*) ;;
  *) echo "error: --size is 1080p, 4K or WxH" >&2; exit 2 ;;
esac
width=${size%x*}
height=${size#*x}
case "$width$height" in *[!0-9]*) echo "error: --size is 1080p, 4K or WxH" >&2; exit 2 ;; esac

kevra_bin=${kevra_bin:-$build/bin/kevra}
[ -x "$kevra_bin" ] || { echo "error: $kevra_bin not found: build first (cmake --build $build)" >&2; exit 1; }
[ -z "$ref_bin" ] || [ -x "$ref_bin" ] || { echo "error: --ref-bin $ref_bin is not an executable" >&2; exit 1; }

all_tools=(kevra kevra-fastpng kevra-ref imagemagick imagemagick-fastpng oiiotool oiiotool-fastpng ffmpeg ffmpeg-fastpng
           opencv)
# kevra's own fast settings, where it has the choice.
"$kevra_bin" render --help 2>/dev/null | grep -q -- '--compression' && kevra_fast=1 || kevra_fast=0
if [ -n "$tool_list" ]; then
  IFS=, read -r -a tools <<< "$tool_list"
  for t in "${tools[@]}"; do
    case " ${all_tools[*]} " in *" $t "*) ;; *) echo "error: --tools: unknown tool $t" >&2; exit 2 ;; esac
  done
  case ",$tool_list," in *,kevra,*) ;; *) tools=(kevra "${tools[@]}") ;; esac  # the yardstick
else
  tools=()
  for t in "${all_tools[@]}"; do
    case "$t" in
      kevra-ref) [ -n "$ref_bin" ] || continue ;;
      kevra-fastpng) [ "$kevra_fast" = 1 ] || continue ;;
    esac
    tools+=("$t")
  done
fi
case " ${tools[*]} " in *" kevra-ref "*) [ -n "$ref_bin" ] || { echo "error: kevra-ref needs --ref-bin" >&2; exit 2; } ;; esac

# Debian's own programs, rather than whatever else is first on the PATH: the
# python3 that has python3-opencv, ImageMagick's convert, oiiotool, ffmpeg.
python=${PYTHON:-/usr/bin/python3}
convert=${CONVERT:-/usr/bin/convert}
oiiotool=${OIIOTOOL:-/usr/bin/oiiotool}
ffmpeg=${FFMPEG:-/usr/bin/ffmpeg}
"$python" -c 'import cv2, numpy' 2>/dev/null ||
  { echo "error: $python cannot import cv2 (scripts/install-deps.sh --bench)" >&2; exit 1; }
for t in "${tools[@]}"; do
  case "$t" in
    imagemagick*) need=$convert ;;
    oiiotool*) need=$oiiotool ;;
    ffmpeg*) need=$ffmpeg ;;
    *) continue ;;
  esac
  [ -x "$need" ] || { echo "error: $need not found (scripts/install-deps.sh --bench)" >&2; exit 1; }
done

work=${keep:-$(mktemp -d)}
mkdir -p "$work"
[ -n "$keep" ] || trap 'rm -rf "$work"' EXIT

# The input: the photo-like frame (bench/photo-frame.py), the same file every run.
"$python" bench/photo-frame.py "$work/in.png" "$width" "$height" "$bits"

# The OpenCV program: the same forward shear, the output widened to hold it.
cat > "$work/warp.py" <<'EOF'
import sys, cv2, numpy as np
src, dst, s = sys.argv[1], sys.argv[2], float(sys.argv[3])
img = cv2.imread(src, cv2.IMREAD_UNCHANGED)
h, w = img.shape[:2]
floor_y = h
shifts = [floor_y * s, (floor_y - h) * s]
left = int(min(shifts)) - 1
out_w = int(max(shifts)) - left + w + 1
m = np.float32([[1, -s, floor_y * s - left], [0, 1, 0]])
out = cv2.warpAffine(img, m, (out_w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT, borderValue=0)
cv2.imwrite(dst, out)
EOF

s=$("$python" -c "print($kevra_pct / 100)")
tx=$("$python" -c "print($kevra_pct / 100 * $height)")
# FFmpeg: widen by the whole lean, half on each side, then shear about the centre row.
pad=$("$python" -c "import math; print(math.ceil(abs($s) * $height) + 2)")
pad_x=$("$python" -c "import math; print(math.ceil(abs($s) * $height / 2) + 1)")
read -r -a extra <<< "$kevra_args"

# One command line per tool, NUL-separated words, for the runner below.
command_of() {
  local out="$work/out-$1.png"
  case "$1" in
    kevra) printf '%s\0' "$kevra_bin" render "$work/in.png" -o "$out" --kevra "$kevra_pct" \
             --stretching on --floor 0,100% -q "${extra[@]}" ;;
    kevra-fastpng) printf '%s\0' "$kevra_bin" render "$work/in.png" -o "$out" --kevra "$kevra_pct" \
                     --stretching on --floor 0,100% -q "${extra[@]}" --compression fast ;;
    kevra-ref) printf '%s\0' "$ref_bin" render "$work/in.png" -o "$out" --kevra "$kevra_pct" \
                 --stretching on --floor 0,100% -q "${extra[@]}" ;;
    # sx,rx,ry,sy,tx,ty: x' = x - s y + s floor, y' = y
    imagemagick) printf '%s\0' "$convert" "$work/in.png" -virtual-pixel transparent \
                   +distort AffineProjection "1,0,-$s,1,$tx,0" "$out" ;;
    imagemagick-fastpng) printf '%s\0' "$convert" "$work/in.png" -virtual-pixel transparent \
                           +distort AffineProjection "1,0,-$s,1,$tx,0" -define png:compression-level=1 \
                           -define png:compression-strategy=3 -define png:compression-filter=1 "$out" ;;
    # Row vectors: [x y 1] M, so x' = x - s y + s floor.
    oiiotool) printf '%s\0' "$oiiotool" "$work/in.png" --warp:recompute_roi=1 "1,0,0,-$s,1,0,$tx,0,1" \
                --fullpixels -o "$out" ;;
    oiiotool-fastpng) printf '%s\0' "$oiiotool" "$work/in.png" --warp:recompute_roi=1 "1,0,0,-$s,1,0,$tx,0,1" \
                        --fullpixels --attrib:type=int png:compressionLevel 1 --attrib:type=int png:filter 16 \
                        -o "$out" ;;
    ffmpeg) printf '%s\0' "$ffmpeg" -v error -y -i "$work/in.png" \
              -vf "pad=iw+$pad:ih:$pad_x:0:color=black@0,shear=shx=$s:fillcolor=black@0" -frames:v 1 "$out" ;;
    ffmpeg-fastpng) printf '%s\0' "$ffmpeg" -v error -y -i "$work/in.png" \
                      -vf "pad=iw+$pad:ih:$pad_x:0:color=black@0,shear=shx=$s:fillcolor=black@0" -frames:v 1 \
                      -compression_level 1 -pred sub "$out" ;;
    opencv) printf '%s\0' "$python" "$work/warp.py" "$work/in.png" "$out" "$s" ;;
  esac
}
for t in "${tools[@]}"; do command_of "$t" > "$work/cmd-$t"; done

in_mb=$("$python" -c "import os; print(f'{os.path.getsize(\"$work/in.png\") / 1e6:.1f}')")
echo "input: ${width}x${height} ${bits}-bit RGBA PNG (${in_mb} MB), Kevra ${kevra_pct} %, Stretching on;" \
     "$runs rounds, order rotating"
[ -z "$kevra_args" ] || echo "kevra options: $kevra_args"

"$python" - "$work" "$runs" "${tools[@]}" <<'EOF'
import os, statistics, subprocess, sys, time
work, runs, tools = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
commands = {t: open(os.path.join(work, f"cmd-{t}"), "rb").read().split(b"\0")[:-1] for t in tools}
figures = {t: [] for t in tools}  # per round: wall s, cpu s, peak KiB
with open(os.path.join(work, "runs.tsv"), "w") as log:
    log.write("round\ttool\twall_s\tcpu_s\tpeak_kib\n")
    for r in range(runs):
        k = r % len(tools)
        for t in tools[k:] + tools[:k]:
            start = time.perf_counter()
            p = subprocess.Popen(commands[t], stdin=subprocess.DEVNULL)
            _, status, use = os.wait4(p.pid, 0)
            wall = time.perf_counter() - start
            p.returncode = os.waitstatus_to_exitcode(status)
            if p.returncode != 0:
                sys.exit(f"error: {t} failed (exit {p.returncode}): {b' '.join(commands[t]).decode()}")
            cpu = use.ru_utime + use.ru_stime
            figures[t].append((wall, cpu, use.ru_maxrss))
            log.write(f"{r + 1}\t{t}\t{wall:.4f}\t{cpu:.4f}\t{use.ru_maxrss}\n")

def median_ratio(t, i):
    return statistics.median(a[i] / b[i] for a, b in zip(figures[t], figures["kevra"]))

print(f"{'tool':<21}{'wall s':>8}{'CPU s':>8}{'peak MiB':>10}{'output MB':>11}{'wall / kevra':>14}{'CPU / kevra':>13}")
for t in tools:
    f = figures[t]
    size = os.path.getsize(os.path.join(work, f"out-{t}.png")) / 1e6
    print(f"{t:<21}{statistics.median(x[0] for x in f):>8.3f}{statistics.median(x[1] for x in f):>8.3f}"
          f"{statistics.median(x[2] for x in f) / 1024:>10.0f}{size:>11.2f}"
          f"{median_ratio(t, 0):>14.2f}{median_ratio(t, 1):>13.2f}")
print("wall, CPU, peak: medians over the rounds; the ratios: medians of the rounds' tool / kevra (above 1: kevra is faster)")
EOF
