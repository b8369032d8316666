#!/usr/bin/env bash
# Runs the libFuzzer target against the real module for a bounded time,
# starting from a copy of the committed seed corpus (fuzz/corpus), and fails
# on any finding: a crash, a sanitizer report, a broken check of the host's
# books or of a world's padding, a leak, a hang or running out of memory.
# Findings are kept in BUILD_DIR/fuzz-findings.
#
#   scripts/fuzz.sh [SECONDS [BUILD_DIR]]
#
# SECONDS defaults to 60; BUILD_DIR to build-asan, configured and built by
# scripts/test-sanitizers.sh (this script builds the fuzzer in it when needed).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
build="${2:-$root/build-asan}"
jobs=$(nproc)

if [ ! -f "$build/CMakeCache.txt" ] || ! grep -q '^KEVRA_BUILD_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "error: $build is not a fuzzing build: run scripts/test-sanitizers.sh first" >&2
  exit 1
fi
cmake --build "$build" -j"$jobs" --target kevra_fuzz kevra_effect

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"

rm -rf "$build/fuzz-findings"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/findings"
cp "$root/fuzz/corpus/"* "$work/corpus/"

# One worker per core; each input gets 10 s and 2 GB before it counts as a
# hang or a memory blow-up. Inputs may be long from the start: a scenario
# needs a hundred bytes or more.
echo "== fuzzing for $seconds s with $jobs workers ($(ls "$work/corpus" | wc -l) seeds)"
status=0
"$build/bin/kevra_fuzz" -fork="$jobs" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -len_control=0 -max_len=1024 -artifact_prefix="$work/findings/" "$work/corpus" >"$work/log" 2>&1 || status=$?

executions=$(grep -oE '^#[0-9]+' "$work/log" | tail -1 | tr -d '#')
# A slow unit is an input that took longer than libFuzzer's 10 s report
# threshold, which a loaded machine reaches with inputs that take 2-3 s
# alone: a time, not a fault (hangs are caught by -timeout). Listed, not failed.
slow=$(ls "$work/findings" | grep -c '^slow-unit-' || true)
[ "$slow" -eq 0 ] || echo "fuzz: $slow slow inputs (not faults): $(ls "$work/findings" | grep '^slow-unit-' | tr '\n' ' ')"
findings=$(ls "$work/findings" | grep -vc '^slow-unit-' || true)
echo "fuzz: ${executions:-0} executions, $findings findings, corpus $(ls "$work/corpus" | wc -l) inputs"
if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
  mkdir -p "$build/fuzz-findings"
  cp "$work/findings/"* "$build/fuzz-findings/" 2>/dev/null || true
  tail -60 "$work/log" >&2
  echo "error: the fuzzer found a fault (exit $status); inputs in $build/fuzz-findings," \
       "replay one with $build/bin/kevra_fuzz FILE" >&2
  exit 1
fi
