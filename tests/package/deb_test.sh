#!/usr/bin/env bash
# The Debian package, as a user gets it: made by CPack from the build tree,
# unpacked into a scratch root, its files, its declared dependencies and its
# version checked, and the unpacked kevra run on the test card.
#
#   tests/package/deb_test.sh BUILD_DIR VERSION
set -euo pipefail
build="$(cd "$1" && pwd)"
version="$2"
work="$build/package-test"
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb="$work/kevra_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $deb (made: $(ls "$work"))"

# Exactly the program, its module and its documents, in the usual layout.
expected="./usr/bin/kevra
./usr/lib/frei0r-1/kevra.so
./usr/lib/kevra/Kevra.so
./usr/lib/kevra/kevra-media.so
./usr/lib/kevra/kevra-video.so
./usr/share/doc/kevra/CHANGELOG.md
./usr/share/doc/kevra/README.md
./usr/share/doc/kevra/copyright
./usr/share/doc/kevra/examples/kevra-array.sbatch
./usr/share/kdenlive/effects/frei0r_kevra.xml
./usr/share/shotcut/qml/filters/kevra/meta.qml
./usr/share/shotcut/qml/filters/kevra/ui.qml"
files="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)"
[ "$files" = "$expected" ] || fail "package files differ from the expected layout:"$'\n'"$files"
[ "$(dpkg-deb -f "$deb" Package)" = kevra ] || fail "package name is not kevra"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version) is not $version"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "architecture is not amd64"

root="$work/root"
dpkg-deb -x "$deb" "$root"

# Every library the unpacked binaries load comes from a package the
# package depends on, so apt-get install pulls it.
depends="$(dpkg-deb -f "$deb" Depends)"
depend_names=" $(sed -E 's/ *\([^)]*\)//g; s/ *[,|] */ /g' <<<"$depends") "
for elf in "$root/usr/bin/kevra" "$root/usr/lib/frei0r-1/kevra.so" "$root/usr/lib/kevra/Kevra.so" "$root/usr/lib/kevra/kevra-media.so" "$root/usr/lib/kevra/kevra-video.so"; do
  while read -r lib; do
    path="$(ldd "$elf" | awk -v l="$lib" '$1 == l {print $3} $1 ~ ("/" l "$") {print $1}' | head -1)"
    [ -n "$path" ] || fail "$lib (needed by ${elf#"$root"}) is not found"
    real="$(readlink -f "$path")"
    owner="$(dpkg -S "$real" 2>/dev/null || dpkg -S "$path" 2>/dev/null)" || fail "no package owns $path"
    pkg="${owner%%:*}"
    [[ "$depend_names" == *" $pkg "* ]] || fail "${elf#"$root"} needs $lib from $pkg, which Depends ($depends) lacks"
  done < <(objdump -p "$elf" | awk '$1 == "NEEDED" {print $2}')
done

# The unpacked kevra finds its module in lib/kevra/ and renders the demo
# exactly as the build tree's kevra does.
out="$("$root/usr/bin/kevra" --version)"
want="kevra $version
QV Kevra $version release build 0, from $root/usr/lib/kevra/Kevra.so"
[ "$out" = "$want" ] || fail "installed kevra --version says:"$'\n'"$out"$'\n'"expected:"$'\n'"$want"
# Also where /proc is missing (a bare chroot or sandbox): hidden here in a
# mount namespace of its own, when the machine allows one.
if unshare --mount --propagation private true 2>/dev/null; then
  out="$(unshare --mount --propagation private sh -c 'mount -t tmpfs none /proc && exec "$1" --version' sh \
         "$root/usr/bin/kevra")" || fail "without /proc the installed kevra --version fails"
  [ "$out" = "$want" ] || fail "without /proc the installed kevra --version says:"$'\n'"$out"
else
  echo "note: no mount namespace here, so kevra without /proc is not tried"
fi
"$root/usr/bin/kevra" demo -q -o "$work/demo-installed.png"
"$build/bin/kevra" demo -q -o "$work/demo-build.png"
cmp -s "$work/demo-installed.png" "$work/demo-build.png" || fail "the installed kevra renders the demo differently from the build's"
"$root/usr/bin/kevra" card -o "$work/card.png"
"$root/usr/bin/kevra" render -q "$work/card.png" -o "$work/card-lean.png" --kevra 30
[ -s "$work/card-lean.png" ] || fail "the installed kevra rendered nothing"
# Formats beyond PNG come from its media module in lib/kevra/.
"$root/usr/bin/kevra" render -q "$work/card.png" -o "$work/card-lean.exr" --kevra 30
[ -s "$work/card-lean.exr" ] || fail "the installed kevra wrote no EXR"
# The unpacked frei0r filter finds the module in lib/kevra/ and renders in
# ffmpeg what the installed kevra renders.
if command -v ffmpeg >/dev/null; then
  FREI0R_PATH="$root/usr/lib/frei0r-1" ffmpeg -nostdin -v error -y -i "$work/card.png" -vf 'frei0r=kevra:0.515' \
    -f rawvideo -pix_fmt rgba "$work/card-frei0r.rgba" || fail "ffmpeg could not run the installed frei0r filter"
  "$root/usr/bin/kevra" render -q "$work/card.png" -o "$work/card-kept.png" --kevra 30 --keep-size
  ffmpeg -nostdin -v error -y -i "$work/card-kept.png" -f rawvideo -pix_fmt rgba "$work/card-kept.rgba"
  cmp -s "$work/card-frei0r.rgba" "$work/card-kept.rgba" || fail "the installed frei0r filter renders differently from kevra"
else
  echo "note: ffmpeg is not installed (package ffmpeg), so the installed frei0r filter is not run"
fi

echo "$(basename "$deb"): $(stat -c %s "$deb") bytes; Depends: $depends"
echo "1 passed, 0 failed"
