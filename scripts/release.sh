#!/usr/bin/env bash
# Cuts a release from the committed sources (HEAD), built afresh in a
# temporary folder, into dist/:
#
#   Kevra-<version>-win64-setup.exe   the Windows installer (64-bit)
#   Kevra-<version>-win64.zip         Kevra.aex and its install text, for copying by hand
#   kevra_<version>_amd64.deb         kevra and the module for Debian 12
#   SHA256SUMS                        the sums of the three
#
#   scripts/release.sh [DIST_DIR]
#
# Installs the Debian packages it needs when missing (as root). Refuses a
# working tree with uncommitted changes to tracked files, since those would
# not be in the release. The archives are reproducible: the same commit
# gives the same bytes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dist="${1:-$root/dist}"
jobs=$(nproc)

"$root/scripts/install-deps.sh"
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
  echo "release.sh: the working tree has uncommitted changes: commit them first (a release is built from HEAD)" >&2
  exit 1
fi
commit="$(git -C "$root" rev-parse --short HEAD)"
export SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct)"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
src="$tmp/src"
mkdir -p "$src"
git -C "$root" archive HEAD | tar -x -C "$src"
# No build folder's name in the binaries.
map="-ffile-prefix-map=$tmp=/kevra"
release=(-DCMAKE_BUILD_TYPE=Release -DKEVRA_BUILD_TESTS=OFF -DKEVRA_BUILD_BENCH=OFF
         "-DCMAKE_C_FLAGS=$map" "-DCMAKE_CXX_FLAGS=$map")

echo "== Linux: kevra and Kevra.so, and the Debian package"
cmake -S "$src" -B "$tmp/linux" "${release[@]}" >/dev/null
cmake --build "$tmp/linux" -j"$jobs" >/dev/null
(cd "$tmp/linux" && cpack -G DEB -B "$tmp/deb" >/dev/null)

echo "== Windows: Kevra.aex and the installer"
cmake -S "$src" -B "$tmp/win" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" "${release[@]}" >/dev/null
cmake --build "$tmp/win" -j"$jobs" >/dev/null

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tmp/linux/CMakeCache.txt")"
installer="$tmp/win/Kevra-$version-win64-setup.exe"
deb="$tmp/deb/kevra_${version}_amd64.deb"
for f in "$installer" "$deb" "$tmp/win/bin/Kevra.aex"; do
  [ -f "$f" ] || { echo "release.sh: the build made no $(basename "$f")" >&2; exit 1; }
done

mkdir -p "$dist"
rm -f "$dist/Kevra-$version-win64-setup.exe" "$dist/Kevra-$version-win64.zip" "$dist/kevra_${version}_amd64.deb" \
      "$dist/SHA256SUMS"
cp "$installer" "$deb" "$dist/"
"$src/scripts/make-zip.sh" "$tmp/win/bin/Kevra.aex" "$version" "$dist" >/dev/null
(cd "$dist" && sha256sum "Kevra-$version-win64-setup.exe" "Kevra-$version-win64.zip" "kevra_${version}_amd64.deb" \
   >SHA256SUMS)

echo "== Kevra $version from $commit in $dist"
(cd "$dist" && for f in "Kevra-$version-win64-setup.exe" "Kevra-$version-win64.zip" "kevra_${version}_amd64.deb"; do
   printf '%10d  %s\n' "$(stat -c %s "$f")" "$f"
 done)
cat "$dist/SHA256SUMS"
