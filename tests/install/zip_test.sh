#!/usr/bin/env bash
# The archive for copying by hand: named after the version, holding the
# built module and the install text with the README's controls, and the same
# bytes when made twice from inputs with other times and modes.
#
#   zip_test.sh MODULE VERSION WORK_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
module="$1" version="$2" work="$3"
name="Kevra-$version-win64"
rm -rf "$work"
mkdir -p "$work/a" "$work/b" "$work/input"
fail() { echo "FAIL: $*" >&2; exit 1; }

export SOURCE_DATE_EPOCH=1766448000
cp "$module" "$work/input/Kevra.aex"
touch -d '2001-02-03 04:05:06' "$work/input/Kevra.aex"
chmod 0600 "$work/input/Kevra.aex"
(umask 077 && "$root/scripts/make-zip.sh" "$work/input/Kevra.aex" "$version" "$work/a" >/dev/null)
touch "$work/input/Kevra.aex"
chmod 0755 "$work/input/Kevra.aex"
(umask 022 && TZ=America/New_York "$root/scripts/make-zip.sh" "$work/input/Kevra.aex" "$version" "$work/b" >/dev/null)
zip="$work/a/$name.zip"
[ -f "$zip" ] || fail "no $name.zip (made: $(ls "$work/a"))"
cmp -s "$zip" "$work/b/$name.zip" || fail "two runs made different archives"

[ "$(unzip -Z1 "$zip")" = "$name/Kevra.aex"$'\n'"$name/README.txt" ] || fail "entries: $(unzip -Z1 "$zip" | tr '\n' ' ')"
unzip -p "$zip" "$name/Kevra.aex" | cmp -s - "$module" || fail "the archived Kevra.aex is not the built module"
text="$(unzip -p "$zip" "$name/README.txt" | tr -d '\r')"
while IFS= read -r row; do
  grep -Fxq -- "$row" <<<"$text" || fail "README.txt lacks the README's control row: $row"
done < <(awk '/^## Controls/ {on = 1; next} /^## / {on = 0} on && /^\|/' "$root/README.md")
grep -Fq "QV Kevra $version" <<<"$text" || fail "README.txt does not name Kevra $version"
echo "$name.zip: $(stat -c %s "$zip") bytes, the same bytes twice"
echo "1 passed, 0 failed"
