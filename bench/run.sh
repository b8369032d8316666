#!/usr/bin/env bash
# Runs the benchmarks and prints their figures, ratios measured in one run:
#   1. kevra_frame_bench    the whole frame against its floor (the effect's
#                           overhead), Height 5 % against 100 % per output
#                           pixel, the iterator's speed-up on 2, 4, 8 and all
#                           threads;
#   2. kevra_sampler_bench  the area sampler's cost per sample against its box;
#   3. kevra_png_bench      writing a 4K PNG: libpng's defaults, the renderer's
#                           settings, and bands compressed on threads;
#   4. callgrind-pixels.sh  the effect's instructions per output pixel;
#   5. compare-tools.sh     kevra render against ImageMagick, oiiotool, FFmpeg
#                           and OpenCV, at 8 bits (and 16 with --full).
# The default run takes a few minutes; --full runs every combination of
# size, depth, Kevra, Height, Stretching and Set Color (much longer).
#
#   bench/run.sh [--full] [--build DIR] [--out DIR] [--no-tools] [--filter REGEX]
#
# --out keeps each program's output there (and the Google Benchmark results
# as JSON); --no-tools skips the comparison with the other tools;
# --filter picks Google Benchmark benchmarks by name. The build is the normal
# one (cmake --build DIR); this script builds nothing itself.
set -euo pipefail
cd "$(dirname "$0")/.."

full=()
build=build
out=""
tools=1
filter=()
while [ $# -gt 0 ]; do
  case "$1" in
    --full) full=(--full); shift ;;
    --build) build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --no-tools) tools=0; shift ;;
    --filter) filter=(--benchmark_filter="$2"); shift 2 ;;
    -h|--help) sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "error: unknown option $1" >&2; exit 2 ;;
  esac
done
for program in kevra_frame_bench kevra_sampler_bench kevra_png_bench kevra_pixel_probe kevra Kevra.so; do
  [ -e "$build/bin/$program" ] || { echo "error: $build/bin/$program not found: build first (cmake --build $build)" >&2; exit 1; }
done
[ -n "$out" ] && mkdir -p "$out"

# run NAME COMMAND...: runs it, and keeps its output under --out.
run() {
  local name=$1
  shift
  echo "== $name"
  if [ -n "$out" ]; then "$@" | tee "$out/$name.txt"; else "$@"; fi
}
json() { [ -n "$out" ] && echo "--benchmark_out=$out/$1.json" "--benchmark_out_format=json"; true; }

run frame "$build/bin/kevra_frame_bench" "${full[@]}" "${filter[@]}" $(json frame)
run sampler "$build/bin/kevra_sampler_bench" "${full[@]}" "${filter[@]}" $(json sampler)
run png "$build/bin/kevra_png_bench" "${filter[@]}" $(json png)
if command -v valgrind > /dev/null; then
  run callgrind bench/callgrind-pixels.sh --build "$build"
else
  echo "== callgrind: skipped, valgrind is not installed (scripts/install-deps.sh --bench)"
fi
if [ "$tools" = 1 ]; then
  run tools-8bit bench/compare-tools.sh --build "$build" --bits 8
  if [ ${#full[@]} -gt 0 ]; then run tools-16bit bench/compare-tools.sh --build "$build" --bits 16; fi
fi
