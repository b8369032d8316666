#!/usr/bin/env bash
# End-to-end comparison of `kevra render` with the tools a user would reach
# for instead: ImageMagick's `convert ... +distort AffineProjection` and
# OpenCV's warpAffine (through python3-opencv). Each renders the same PNG at
# the same lean (Stretching on: every row shifts by Kevra x its distance from
# the floor, the bottom edge), reading and writing PNG files as a user would,
# with every tool's defaults. The runs alternate between the tools, so a slow
# spell of a shared machine hits them alike; the script prints each tool's
# median wall time and its ratio to kevra's (above 1: kevra is faster).
#
#   bench/compare-tools.sh [--runs N] [--bits 8|16] [--kevra PERCENT] [--size WxH]
#                          [--build DIR] [--keep DIR]
#
# ImageMagick runs twice: with its defaults, and with the PNG settings kevra
# and OpenCV use (zlib level 1, run-length matching, the Sub filter), which
# separates the cost of its resampling from that of its PNG writer.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
bits=8
kevra_pct=30
size=3840x2160
build=build
keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --bits) bits=$2; shift 2 ;;
    --kevra) kevra_pct=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "error: unknown option $1" >&2; exit 2 ;;
  esac
done
case "$bits" in 8|16) ;; *) echo "error: --bits is 8 or 16" >&2; exit 2 ;; esac

kevra_bin=$build/bin/kevra
# Debian's own programs: the python3 that has python3-opencv, and
# ImageMagick's convert rather than whatever else is first on the PATH.
python=${PYTHON:-/usr/bin/python3}
convert=${CONVERT:-/usr/bin/convert}
[ -x "$kevra_bin" ] || { echo "error: $kevra_bin not found: build first (cmake --build $build)" >&2; exit 1; }
[ -x "$convert" ] || { echo "error: ImageMagick's convert not found (scripts/install-deps.sh --bench)" >&2; exit 1; }
"$python" -c 'import cv2, numpy' 2>/dev/null ||
  { echo "error: $python cannot import cv2 (scripts/install-deps.sh --bench)" >&2; exit 1; }

work=${keep:-$(mktemp -d)}
mkdir -p "$work"
[ -n "$keep" ] || trap 'rm -rf "$work"' EXIT
width=${size%x*}
height=${size#*x}

# The input: smooth colour fields under fine grain, as a photograph has, a
# transparent band on the left, and a fixed seed, so every run sees the same file.
"$python" - "$work/in.png" "$width" "$height" "$bits" <<'EOF'
import sys, numpy as np, cv2
path, w, h, bits = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
y, x = np.mgrid[0:h, 0:w].astype(np.float32)
grain = np.random.default_rng(6).normal(0, 3, (h, w, 3)).astype(np.float32)
b = 128 + 90 * np.sin(x / 97.0) * np.cos(y / 143.0)
g = 128 + 100 * np.sin((x + y) / 211.0)
r = 128 + 80 * np.cos(np.hypot(x - w / 2, y - h / 2) / 60.0)
bgr = np.clip(np.stack([b, g, r], axis=-1) + grain, 0, 255)
alpha = np.full((h, w, 1), 255.0, np.float32)
alpha[:, : w // 20] = 0
img = np.concatenate([bgr, alpha], axis=-1)
img = (img * 257).astype(np.uint16) if bits == 16 else img.astype(np.uint8)
cv2.imwrite(path, img)
EOF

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
affine="1,0,-$s,1,$tx,0"  # sx,rx,ry,sy,tx,ty: x' = x - s y + s floor, y' = y
fast_png=(-define png:compression-level=1 -define png:compression-strategy=3 -define png:compression-filter=1)

tools=(kevra imagemagick imagemagick-fastpng opencv)
run_tool() {
  case "$1" in
    kevra) "$kevra_bin" render "$work/in.png" -o "$work/out-kevra.png" --kevra "$kevra_pct" \
             --stretching on --floor 0,100% -q ;;
    imagemagick) "$convert" "$work/in.png" -virtual-pixel transparent +distort AffineProjection "$affine" \
                   "$work/out-imagemagick.png" ;;
    imagemagick-fastpng) "$convert" "$work/in.png" -virtual-pixel transparent \
                           +distort AffineProjection "$affine" "${fast_png[@]}" "$work/out-imagemagick-fastpng.png" ;;
    opencv) "$python" "$work/warp.py" "$work/in.png" "$work/out-opencv.png" "$s" ;;
  esac
}

echo "input: ${width}x${height}, ${bits}-bit RGBA, Kevra ${kevra_pct} %, Stretching on; $runs alternating runs"
times="$work/times.txt"
: > "$times"
for ((i = 1; i <= runs; i++)); do
  for tool in "${tools[@]}"; do
    start=$EPOCHREALTIME
    run_tool "$tool" || { echo "error: $tool failed" >&2; exit 1; }
    end=$EPOCHREALTIME
    echo "$tool $start $end" >> "$times"
  done
done

"$python" - "$times" "$work" <<'EOF'
import os, sys, statistics
times, work = sys.argv[1], sys.argv[2]
runs = {}
for line in open(times):
    tool, start, end = line.split()
    runs.setdefault(tool, []).append(float(end) - float(start))
base = statistics.median(runs["kevra"])
print(f"{'tool':<22}{'median s':>10}{'min s':>9}{'/ kevra':>9}{'output MB':>11}")
for tool, t in runs.items():
    size = os.path.getsize(os.path.join(work, f"out-{tool}.png")) / 1e6
    print(f"{tool:<22}{statistics.median(t):>10.3f}{min(t):>9.3f}{statistics.median(t) / base:>9.2f}{size:>11.1f}")
EOF
