#!/usr/bin/env bash
# Builds the module, the simulated host and the tests with the sanitizers
# and runs them; every report fails the run.
#
#   build-asan: AddressSanitizer and UndefinedBehaviorSanitizer (clang), the
#               whole Linux test suite, kevra's included. The same tree carries the coverage
#               instrumentation that scripts/fuzz.sh needs for the fuzzer.
#   build-tsan: ThreadSanitizer, the tests that render or iterate on threads,
#               the concurrent stress test, the PNG band encoder's test, the
#               PNG reader's inflate-ahead test, and kevra itself through a few
#               of its CLI tests (a sequence on several lanes, video and audio
#               from a pipe, Ctrl-C on a silent pipe).
#
#   scripts/test-sanitizers.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs=$(nproc)

# The first report aborts the test that made it; leaks are reported at exit.
# intercept_tls_get_addr=0: clang 14's runtime guesses the bounds of each
# thread-local block a dlopen'ed library (kevra's media module's) gets from
# a 16-byte header it assumes before any block that starts 16 bytes into a
# page; glibc 2.36 has no such header, so now and then, by where malloc put
# the block, the guess is garbage and the leak check at exit dies with
# "Tracer caught signal 11 ... LeakSanitizer has encountered a fatal error".
# The blocks stay reachable through glibc's own table, so leaks held only
# there are still found.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1:intercept_tls_get_addr=0"
# Leaks inside system libraries that kevra cannot free are listed there.
export LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
# FFmpeg's libraries are not built with it (see the suppressions).
export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan-suppressions.txt"

# Only what the runs need: no benchmarks. The ASan tree builds kevra and its
# media module too, so that its tests run kevra's own code sanitized.
common=(-G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
        -DKEVRA_BUILD_TOOLS=OFF -DKEVRA_BUILD_BENCH=OFF -DKEVRA_WERROR="${KEVRA_WERROR:-OFF}")

# configure DIR SANITIZE_FLAGS LINK_FLAGS [CMAKE_ARGS...]
configure() {
  local dir="$1" cflags="$2" ldflags="$3"
  shift 3
  cmake -S "$root" -B "$dir" "${common[@]}" \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" \
    -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" "$@" >/dev/null
}

asan=-fsanitize=address,undefined
configure "$root/build-asan" \
  "$asan,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer" "$asan" -DKEVRA_BUILD_FUZZ=ON \
  -DKEVRA_BUILD_TOOLS=ON
# The TSan tree configures the tools too, for the PNG band encoder's threads;
# only the targets named below are built.
configure "$root/build-tsan" "-fsanitize=thread -fno-omit-frame-pointer" -fsanitize=thread -DKEVRA_BUILD_FUZZ=OFF \
  -DKEVRA_BUILD_TOOLS=ON

start=$SECONDS
echo "== AddressSanitizer + UndefinedBehaviorSanitizer: build"
cmake --build "$root/build-asan" -j"$jobs"
echo "== AddressSanitizer + UndefinedBehaviorSanitizer: all Linux tests"
ctest --test-dir "$root/build-asan" --output-on-failure --no-tests=error -j"$jobs"
echo "-- ASan + UBSan: $((SECONDS - start)) s"

start=$SECONDS
echo "== ThreadSanitizer: build"
cmake --build "$root/build-tsan" -j"$jobs" --target kevra_effect effect_test simhost_test stress_test png_bands_test pipeline_test \
  kevra_frei0r frei0r_test kevra cli_test media_test
echo "== ThreadSanitizer: threaded tests and the stress test"
bin="$root/build-tsan/bin"
# Every render of the effect tests goes through the host's threaded
# iterator; of the host's own tests, those of the iterator, the module, rows
# arriving while they render and samples made ahead on the iterator's threads.
"$bin/effect_test" --gtest_brief=1
"$bin/simhost_test" --gtest_brief=1 --gtest_filter='Iterate.*:RealModule.*:ArrivingRows.*:RowAhead.*'
# A PNG still's first rows decoded on a thread of their own while the rest
# of its data inflates.
"$bin/cli_test" --gtest_brief=1 --gtest_filter='PngInflateAhead.*'
"$bin/stress_test" --gtest_brief=1
"$bin/png_bands_test" --gtest_brief=1
"$bin/pipeline_test" --gtest_brief=1
# frei0r instances rendering on threads of their own at once.
"$bin/frei0r_test" --gtest_brief=1 --gtest_filter='Frei0rRender.*'
# kevra's own threads, run by its CLI tests as a user runs it: a sequence's
# lanes and the worlds they keep, a stream's reader beside the writer that
# takes its audio (the tap) and reads on, and the wake pipe Ctrl-C writes.
# A kevra that a test runs in a pipeline may have its exit status lost, so
# its reports go to files as well, and any file fails the run.
reports="$(mktemp -d)"
trap 'rm -rf "$reports"' EXIT
failed=0
TSAN_OPTIONS="$TSAN_OPTIONS:log_path=$reports/kevra" "$bin/cli_test" --gtest_brief=1 \
  --gtest_filter='SequenceTest.EveryScheduleWritesEachFrameFromItsOwnInput:SequenceTest.ADamagedFrameReadAheadStopsTheRunAtThatFrame' ||
  failed=1
TSAN_OPTIONS="$TSAN_OPTIONS:log_path=$reports/kevra" "$bin/media_test" --gtest_brief=1 \
  --gtest_filter='VideoStreamTest.AVideoOnAPipeRendersAsTheSameClipFromAFile:VideoStreamTest.AudioBeyondTheTap*:VideoStreamTest.CtrlCOnASilentPipe*:VideoCliTest.AnInterruptedVideoIsAFinishedFileOfTheFramesSoFar' ||
  failed=1
if compgen -G "$reports/kevra*" >/dev/null; then
  cat "$reports"/kevra* >&2
  failed=1
fi
if [ "$failed" != 0 ]; then
  echo "ThreadSanitizer: kevra's CLI runs failed or were reported" >&2
  exit 1
fi
echo "-- TSan: $((SECONDS - start)) s"
