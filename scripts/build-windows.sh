#!/usr/bin/env bash
# Cross-builds the Windows tree with mingw-w64: Kevra.aex, the simulated host
# and the tests, all from the same sources as the Linux build.
#
#   scripts/build-windows.sh [WINDOWS_BUILD_DIR [LINUX_BUILD_DIR]]
#
# WINDOWS_BUILD_DIR defaults to build-win. LINUX_BUILD_DIR, when given, is the
# Linux build whose frames the parity test compares with the Windows ones.
# The module lands in WINDOWS_BUILD_DIR/bin/Kevra.aex.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
win="${1:-$root/build-win}"
linux="${2:-}"

missing=()
need() {  # need PROGRAM PACKAGE
  command -v "$1" >/dev/null 2>&1 || missing+=("$2")
}
need x86_64-w64-mingw32-gcc-posix gcc-mingw-w64-x86-64-posix
need x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix
need x86_64-w64-mingw32-windres binutils-mingw-w64-x86-64
need cmake cmake
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(googletest)
if [ ${#missing[@]} -ne 0 ]; then
  echo "error: the Windows build needs the Debian packages: ${missing[*]}" >&2
  echo "       install them as root (apt-get install ${missing[*]}) or run scripts/install-deps.sh" >&2
  exit 1
fi

args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release
      -DKEVRA_WERROR="${KEVRA_WERROR:-OFF}")
[ -n "$linux" ] && args+=(-DKEVRA_LINUX_BUILD_DIR="$(cd "$linux" && pwd)")
cmake -S "$root" -B "$win" "${args[@]}"
cmake --build "$win" -j"$(nproc)"
echo "built $win/bin/Kevra.aex ($(stat -c %s "$win/bin/Kevra.aex") bytes)"
