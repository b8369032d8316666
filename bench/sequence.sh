#!/usr/bin/env bash
# A PNG sequence end to end: `kevra render` on a 1080p sequence, with one
# frame rendered at a time (--jobs 1) and at its default jobs, against
# FFmpeg's `pad` + `shear` writing the same sequence, once with FFmpeg's
# fast PNG settings (-compression_level 1 -pred sub) and once with its
# defaults. The sequence is symlinks to one frame, so that the disk holds
# one input file and every frame costs the same: the flat test card
# (`kevra card`) and the photo-like frame of compare-tools.sh
# (bench/photo-frame.py), each in turn.
#
#   bench/sequence.sh [--runs N] [--frames N] [--size 1080p|4K|WxH]
#                     [--input card|photo|both] [--kevra PERCENT]
#                     [--build DIR] [--kevra-bin PATH] [--ref-bin PATH]
#                     [--kevra-args 'ARGS'] [--tools LIST] [--keep DIR]
#
# --kevra-bin picks the kevra to measure (default DIR/bin/kevra, with its
# Kevra.so beside it), --kevra-args adds options to its command lines;
# --ref-bin adds a second kevra run like the first (kevra-ref-jobs1,
# kevra-ref), to measure a change against main's build. --tools takes a
# comma-separated subset of: kevra-jobs1 kevra kevra-ref-jobs1 kevra-ref
# ffmpeg-fastpng ffmpeg (default: all but the ref ones without --ref-bin).
# --keep keeps the inputs, the last outputs and every run's figures
# (runs-INPUT.tsv) in DIR.
#
# Method: N rounds per input; in each every tool runs once, in an order
# that rotates from round to round, so a slow spell of a shared machine
# meets them alike. Each run writes into an empty folder. Printed per
# tool: the medians over the rounds of wall time, CPU time (user + system,
# the process and its threads) and peak memory (maximum resident set), the
# bytes of the sequence written, and the medians of the rounds' paired
# ratios ffmpeg-fastpng / tool and ffmpeg / tool (above 1: the tool is
# faster than FFmpeg). Kevra leans by Kevra % with Stretching on about the
# bottom edge; FFmpeg's shear is about the centre row, so its input is
# padded on both sides by half the lean and its result is the same lean
# shifted sideways (its bottom row comes out transparent). Resampling
# differs: kevra a box filter, FFmpeg bilinear.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
frames=240
size=1080p
inputs=both
kevra_pct=30
build=build
kevra_bin=""
ref_bin=""
kevra_args=""
tool_list=""
keep=""
usage() { sed -n '2,36p' "$0" | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
  esac
  [ $# -ge 2 ] || { echo "error: $1 needs a value (see --help)" >&2; exit 2; }
  case "$1" in
    --runs) runs=$2 ;;
    --frames) frames=$2 ;;
    --size) size=$2 ;;
    --input) inputs=$2 ;;
    --kevra) kevra_pct=$2 ;;
    --build) build=$2 ;;
    --kevra-bin) kevra_bin=$2 ;;
    --ref-bin) ref_bin=$2 ;;
    --kevra-args) kevra_args=$2 ;;
    --tools) tool_list=$2 ;;
    --keep) keep=$2 ;;
    *) echo "error: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift 2
done
case "$runs" in ''|*[!0-9]*|0) echo "error: --runs takes a whole number above 0" >&2; exit 2 ;; esac
case "$frames" in ''|*[!0-9]*|0) echo "error: --frames takes a whole number above 0" >&2; exit 2 ;; esac
case "$inputs" in card|photo) ;; both) inputs="card photo" ;; *) echo "error: --input is card, photo or both" >&2; exit 2 ;; esac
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
python=${PYTHON:-/usr/bin/python3}
ffmpeg=${FFMPEG:-/usr/bin/ffmpeg}
[ -x "$ffmpeg" ] || { echo "error: $ffmpeg not found (scripts/install-deps.sh --bench)" >&2; exit 1; }
"$python" -c 'import cv2, numpy' 2>/dev/null ||
  { echo "error: $python cannot import cv2 (scripts/install-deps.sh --bench)" >&2; exit 1; }

all_tools=(kevra-jobs1 kevra kevra-ref-jobs1 kevra-ref ffmpeg-fastpng ffmpeg)
if [ -n "$tool_list" ]; then
  IFS=, read -r -a tools <<< "$tool_list"
  for t in "${tools[@]}"; do
    case " ${all_tools[*]} " in *" $t "*) ;; *) echo "error: --tools: unknown tool $t" >&2; exit 2 ;; esac
    case "$t" in kevra-ref*) [ -n "$ref_bin" ] || { echo "error: $t needs --ref-bin" >&2; exit 2; } ;; esac
  done
  # The yardsticks.
  case ",$tool_list," in *,ffmpeg-fastpng,*) ;; *) tools+=(ffmpeg-fastpng) ;; esac
  case ",$tool_list," in *,ffmpeg,*) ;; *) tools+=(ffmpeg) ;; esac
else
  tools=()
  for t in "${all_tools[@]}"; do
    case "$t" in kevra-ref*) [ -n "$ref_bin" ] || continue ;; esac
    tools+=("$t")
  done
fi

work=${keep:-$(mktemp -d)}
mkdir -p "$work"
[ -n "$keep" ] || trap 'rm -rf "$work"' EXIT

s=$("$python" -c "print($kevra_pct / 100)")
# FFmpeg: widen by the whole lean, half on each side, then shear about the centre row.
pad=$("$python" -c "import math; print(math.ceil(abs($s) * $height) + 2)")
pad_x=$("$python" -c "import math; print(math.ceil(abs($s) * $height / 2) + 1)")
read -r -a extra <<< "$kevra_args"

# One command line per tool and input, NUL-separated words, for the runner below.
command_of() {
  local in="$work/$2/in_%04d.png" out="$work/out-$1/f_%04d.png"
  local vf="pad=iw+$pad:ih:$pad_x:0:color=black@0,shear=shx=$s:fillcolor=black@0"
  case "$1" in
    kevra-jobs1) printf '%s\0' "$kevra_bin" render "$in" -o "$out" --kevra "$kevra_pct" --stretching on \
                   --floor 0,100% -q --jobs 1 "${extra[@]}" ;;
    kevra) printf '%s\0' "$kevra_bin" render "$in" -o "$out" --kevra "$kevra_pct" --stretching on \
             --floor 0,100% -q "${extra[@]}" ;;
    kevra-ref-jobs1) printf '%s\0' "$ref_bin" render "$in" -o "$out" --kevra "$kevra_pct" --stretching on \
                       --floor 0,100% -q --jobs 1 "${extra[@]}" ;;
    kevra-ref) printf '%s\0' "$ref_bin" render "$in" -o "$out" --kevra "$kevra_pct" --stretching on \
                 --floor 0,100% -q "${extra[@]}" ;;
    ffmpeg-fastpng) printf '%s\0' "$ffmpeg" -v error -y -i "$in" -vf "$vf" -compression_level 1 -pred sub "$out" ;;
    ffmpeg) printf '%s\0' "$ffmpeg" -v error -y -i "$in" -vf "$vf" "$out" ;;
  esac
}

for input in $inputs; do
  mkdir -p "$work/$input"
  case "$input" in
    card) "$kevra_bin" card --size "$size" -o "$work/$input.png" ;;
    photo) "$python" bench/photo-frame.py "$work/$input.png" "$width" "$height" 8 ;;
  esac
  for n in $(seq 1 "$frames"); do ln -sf "../$input.png" "$(printf '%s/%s/in_%04d.png' "$work" "$input" "$n")"; done
  for t in "${tools[@]}"; do command_of "$t" "$input" > "$work/cmd-$t"; done
  in_kb=$(( $(stat -c %s "$work/$input.png") / 1000 ))
  echo "== $input: $frames frames of one ${width}x${height} 8-bit RGBA PNG (${in_kb} KB), Kevra ${kevra_pct} %," \
       "Stretching on; $runs rounds, order rotating; load average $(cut -d' ' -f1-3 /proc/loadavg)"
  [ -z "$kevra_args" ] || echo "kevra options: $kevra_args"
  "$python" - "$work" "$runs" "$input" "${tools[@]}" <<'EOF'
import os, shutil, statistics, subprocess, sys, time
work, runs, input_name, tools = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
commands = {t: open(os.path.join(work, f"cmd-{t}"), "rb").read().split(b"\0")[:-1] for t in tools}
figures = {t: [] for t in tools}  # per round: wall s, cpu s, peak KiB, bytes written
with open(os.path.join(work, f"runs-{input_name}.tsv"), "w") as log:
    log.write("round\ttool\twall_s\tcpu_s\tpeak_kib\tbytes\n")
    for r in range(runs):
        k = r % len(tools)
        for t in tools[k:] + tools[:k]:
            out = os.path.join(work, f"out-{t}")
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            start = time.perf_counter()
            p = subprocess.Popen(commands[t], stdin=subprocess.DEVNULL)
            _, status, use = os.wait4(p.pid, 0)
            wall = time.perf_counter() - start
            code = os.waitstatus_to_exitcode(status)
            if code != 0:
                sys.exit(f"error: {t} failed (exit {code}): {b' '.join(commands[t]).decode()}")
            written = sum(e.stat().st_size for e in os.scandir(out))
            cpu = use.ru_utime + use.ru_stime
            figures[t].append((wall, cpu, use.ru_maxrss, written))
            log.write(f"{r + 1}\t{t}\t{wall:.4f}\t{cpu:.4f}\t{use.ru_maxrss}\t{written}\n")

def median_ratio(yardstick, t, i):
    return statistics.median(a[i] / b[i] for a, b in zip(figures[yardstick], figures[t]))

print(f"{'tool':<17}{'wall s':>8}{'CPU s':>8}{'peak MiB':>10}{'output MB':>11}"
      f"{'ffmpeg-fast/tool wall':>23}{'CPU':>6}{'ffmpeg/tool wall':>18}{'CPU':>6}")
for t in tools:
    f = figures[t]
    print(f"{t:<17}{statistics.median(x[0] for x in f):>8.2f}{statistics.median(x[1] for x in f):>8.1f}"
          f"{statistics.median(x[2] for x in f) / 1024:>10.0f}{statistics.median(x[3] for x in f) / 1e6:>11.1f}"
          f"{median_ratio('ffmpeg-fastpng', t, 0):>23.2f}{median_ratio('ffmpeg-fastpng', t, 1):>6.2f}"
          f"{median_ratio('ffmpeg', t, 0):>18.2f}{median_ratio('ffmpeg', t, 1):>6.2f}")
print("wall, CPU, peak, output: medians over the rounds; the ratios: medians of the rounds' ffmpeg / tool"
      " (above 1: the tool is faster)")
EOF
done
