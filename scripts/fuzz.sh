#!/usr/bin/env bash
# Runs each libFuzzer target for a bounded time, starting from a copy of its
# committed seed corpus, and fails on any finding: a crash, a sanitizer
# report, a broken check, a leak, a hang (-timeout) or running out of memory
# (-rss_limit_mb). Findings are kept in BUILD_DIR/fuzz-findings/TARGET.
#
#   scripts/fuzz.sh [SECONDS [BUILD_DIR [TARGET...]]]
#
# SECONDS (default 60) is the effect's target's time; the others get half
# of it each. BUILD_DIR defaults to build-asan, configured and built by
# scripts/test-sanitizers.sh (this script builds the fuzzers in it when
# needed). TARGETs choose among the targets below (default: all).
#
# A target is one line of the table: its binary, its seed corpus, its share
# of SECONDS (in percent) and its own libFuzzer options.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
build="${2:-$root/build-asan}"
shift $(( $# < 2 ? $# : 2 ))
jobs=$(nproc)

targets=(
  # The effect through the simulated host: a scenario needs a hundred bytes or more from the start.
  "kevra_fuzz fuzz/corpus 100 -len_control=0 -max_len=1024"
  # kevra's video reader over clips in memory (fuzz/video/make-corpus.sh makes the seeds).
  "kevra_video_fuzz fuzz/video/corpus 50 -max_len=16384"
  # kevra's own PNG reader, and the image-file path through OpenImageIO, over files in memory
  # (fuzz/image/make-corpus.sh makes both corpora from the test card).
  "kevra_png_fuzz fuzz/png/corpus 50 -max_len=65536"
  "kevra_image_fuzz fuzz/image/corpus 50 -max_len=65536"
)

if [ ! -f "$build/CMakeCache.txt" ] || ! grep -q '^KEVRA_BUILD_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "error: $build is not a fuzzing build: run scripts/test-sanitizers.sh first" >&2
  exit 1
fi
names=()
for t in "${targets[@]}"; do names+=("${t%% *}"); done
[ $# -eq 0 ] || names=("$@")
cmake --build "$build" -j"$jobs" --target "${names[@]}" kevra_effect

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
rm -rf "$build/fuzz-findings"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# run NAME CORPUS SHARE OPTIONS...: one worker per core; each input gets 10 s
# and 2 GB before it counts as a hang or a memory blow-up.
run() {
  local name="$1" corpus="$2" share="$3"
  shift 3
  local time=$(( seconds * share / 100 > 0 ? seconds * share / 100 : 1 ))
  local dir="$work/$name"
  mkdir -p "$dir/corpus" "$dir/findings"
  cp "$root/$corpus/"* "$dir/corpus/"
  echo "== fuzzing $name for $time s with $jobs workers ($(ls "$dir/corpus" | wc -l) seeds)"
  local status=0
  "$build/bin/$name" -fork="$jobs" -max_total_time="$time" -timeout=10 -rss_limit_mb=2048 "$@" \
    -artifact_prefix="$dir/findings/" "$dir/corpus" >"$dir/log" 2>&1 || status=$?
  local executions
  executions=$(grep -oE '^#[0-9]+' "$dir/log" | tail -1 | tr -d '#' || true)
  # A slow unit is an input that took longer than libFuzzer's 10 s report
  # threshold, which a loaded machine reaches with inputs that take 2-3 s
  # alone: a time, not a fault (hangs are caught by -timeout). Listed, not failed.
  local slow findings
  slow=$(ls "$dir/findings" | grep -c '^slow-unit-' || true)
  [ "$slow" -eq 0 ] || echo "fuzz: $name: $slow slow inputs (not faults): $(ls "$dir/findings" | grep '^slow-unit-' | tr '\n' ' ')"
  findings=$(ls "$dir/findings" | grep -vc '^slow-unit-' || true)
  echo "fuzz: $name: ${executions:-0} executions, $findings findings, corpus $(ls "$dir/corpus" | wc -l) inputs"
  if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
    mkdir -p "$build/fuzz-findings/$name"
    cp "$dir/findings/"* "$build/fuzz-findings/$name/" 2>/dev/null || true
    tail -60 "$dir/log" >&2
    echo "error: $name found a fault (exit $status); inputs in $build/fuzz-findings/$name," \
         "replay one with $build/bin/$name FILE" >&2
    failed=1
  fi
}

failed=0
for t in "${targets[@]}"; do
  read -r name corpus share options <<<"$t"
  for chosen in "${names[@]}"; do
    # shellcheck disable=SC2086  # the options are words
    [ "$chosen" != "$name" ] || run "$name" "$corpus" "$share" $options
  done
done
exit "$failed"
