#!/usr/bin/env bash
# Builds the Windows tree and runs all its tests under Wine: the tests of
# Kevra.aex itself, the behavioural tests built for Windows, and the parity
# comparison of frames rendered by Kevra.aex under Wine and by the Linux
# module, in this same run. Never skips: anything missing is an error.
#
#   scripts/test-windows.sh [LINUX_BUILD_DIR [WINDOWS_BUILD_DIR]]
#
# LINUX_BUILD_DIR (default build) must already be built: the parity test runs
# its bin/kevra_parity with its bin/Kevra.so. WINDOWS_BUILD_DIR defaults to
# build-win; the Wine prefix lives inside it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
linux="${1:-$root/build}"
win="${2:-$root/build-win}"
jobs=$(nproc)

missing=()
[ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null 2>&1 || missing+=(wine64)
command -v wineboot >/dev/null 2>&1 || missing+=(wine)
command -v wineserver >/dev/null 2>&1 || missing+=(wine)
if [ ${#missing[@]} -ne 0 ]; then
  echo "error: the Windows tests need the Debian packages: ${missing[*]}" >&2
  echo "       install them as root (apt-get install ${missing[*]}) or run scripts/install-deps.sh" >&2
  exit 1
fi
for f in bin/kevra_parity bin/Kevra.so; do
  if [ ! -f "$linux/$f" ]; then
    echo "error: $linux/$f not found: build the Linux tree first (the parity test compares with it)" >&2
    exit 1
  fi
done
linux="$(cd "$linux" && pwd)"

"$root/scripts/build-windows.sh" "$win" "$linux"
# Wine wants an absolute prefix.
win="$(cd "$win" && pwd)"

# Quiet, repeatable Wine: a prefix of its own in the build tree, no debug
# output, no display, no Mono or Gecko installer.
export WINEPREFIX="$win/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# One persistent Wine server for the whole run, stopped again however the
# script ends. Wine's own services (started with the first Wine process) stay
# up with it; they are started here with their output going to a log, since
# services started by a test would inherit its output pipe and keep CTest
# waiting for it to close.
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== creating the Wine prefix $WINEPREFIX"
  boot=(-i)
else
  boot=()
fi
if ! wineboot "${boot[@]}" </dev/null >"$win/wineboot.log" 2>&1; then
  cat "$win/wineboot.log" >&2
  echo "error: wineboot failed for the prefix $WINEPREFIX" >&2
  exit 1
fi

echo "== Windows tests under Wine"
ctest --test-dir "$win" --output-on-failure --no-tests=error -j"$jobs" --timeout 120
