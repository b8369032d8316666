#!/usr/bin/env bash
# Makes Kevra-<version>-win64.zip for copying by hand: Kevra.aex and a
# README.txt (how to install it by hand, and the README's table of controls),
# in a folder of that name. The same inputs give the same bytes: entries in a
# fixed order, times from SOURCE_DATE_EPOCH (else the last commit's), fixed
# modes, no extra attributes.
#
#   scripts/make-zip.sh MODULE VERSION OUT_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
module="$1" version="$2" out="$3"
command -v zip >/dev/null || { echo "make-zip.sh: zip is missing: install the Debian package zip" >&2; exit 1; }
[ -f "$module" ] || { echo "make-zip.sh: $module not found: build the Windows tree first" >&2; exit 1; }
epoch="${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)}"
name="Kevra-$version-win64"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name" "$out"

cp "$module" "$stage/$name/Kevra.aex"
controls="$(awk '/^## Controls/ {on = 1; next} /^## / {on = 0} on' "$root/README.md" | sed -e '/./,$!d' -e :a -e '/^\n*$/{$d;N;ba' -e '}')"
[ -n "$controls" ] || { echo "make-zip.sh: README.md has no Controls section" >&2; exit 1; }
{
  cat <<TEXT
QV Kevra $version for Windows x64
$(printf '%s' "QV Kevra $version for Windows x64" | tr -c '' '=')

Kevra.aex is a video effect for After Effects, Premiere Pro and the other
hosts that load After Effects effect plug-ins (64-bit). It leans a layer
sideways about a horizontal floor line.

Installing by hand
------------------
1. Quit every host that is running.
2. Make a folder named Kevra in the common plug-in folder, which every
   installed After Effects and Premiere Pro version reads, and copy
   Kevra.aex into it:
       C:\\Program Files\\Adobe\\Common\\Plug-ins\\7.0\\MediaCore\\Kevra\\Kevra.aex
   (each host version names its common plug-in folder in the registry, as
   the value CommonPluginInstallPath under
   HKEY_LOCAL_MACHINE\\SOFTWARE\\Adobe\\After Effects\\<version>). The
   installer uses the same place, so the two never leave two copies.
   Copying into Program Files needs administrator rights.
3. Start the host: the effect is "QV Kevra" in the Distort category.

Kevra.aex needs nothing else: it carries its own C++ runtime. To remove it,
delete the file. The installer (Kevra-$version-win64-setup.exe) does the same
for every installed host version and can be uninstalled again.

Controls
--------
$controls
TEXT
} | { printf '\357\273\277'; sed 's/$/\r/'; } >"$stage/$name/README.txt"

chmod 0644 "$stage/$name/Kevra.aex" "$stage/$name/README.txt"
touch -d "@$epoch" "$stage/$name/Kevra.aex" "$stage/$name/README.txt"
rm -f "$out/$name.zip"
(cd "$stage" && printf '%s\n' "$name/Kevra.aex" "$name/README.txt" | TZ=UTC zip -X -D -q -9 "$out/$name.zip" -@)
echo "$out/$name.zip"
