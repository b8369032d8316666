#!/usr/bin/env bash
# Builds everything and runs every test: the Linux module and its tests, the
# Windows module (Kevra.aex) and its tests under Wine, and the sanitizer,
# thread-sanitizer and fuzzing runs. Installs what it needs when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/install-deps.sh

# Every build of the run treats a compiler warning as an error.
export KEVRA_WERROR=ON

echo "== Formatting of the C++ sources (.clang-format)"
scripts/check-format.sh

echo "== Linux build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKEVRA_WERROR=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== Windows build (Kevra.aex) and tests under Wine"
scripts/test-windows.sh build build-win

echo "== Sanitizers: ASan + UBSan over the Linux tests, TSan over the threaded tests and the stress test"
scripts/test-sanitizers.sh

echo "== Fuzzing MainEntry through the simulated host"
scripts/fuzz.sh 60
