#!/usr/bin/env bash
# The Windows installer under Wine, as a studio runs it: silently, in a
# prefix with no host keys, in one whose host versions name different
# plug-in folders, into a chosen folder, over an older and over a newer
# Kevra.aex. Each time the installed files are compared with the built
# module, the uninstall entry is read, the installed module is loaded from
# where it is, and uninstalling must leave the prefix as it was.
#
#   installer_test.sh INSTALLER MODULE CHECK_EXE WINE PACKED_VERSION VERSION WINEPREFIX
set -euo pipefail
installer="$1" module="$2" check="$3" wine="$4" packed="$5" version="$6"
export WINEPREFIX="$7" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
work="$(dirname "$installer")/installer-test"
rm -rf "$work"
mkdir -p "$work"
drive="$WINEPREFIX/drive_c"
pf="$drive/Program Files"
common='C:\Program Files\Adobe\Common\Plug-ins'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kevra'
record_key='HKLM\Software\Tobrin Effects'
uninstaller="$pf/Kevra/Uninstall Kevra.exe"
failures=0 passes=0

fail() { echo "FAIL [$scenario]: $*" >&2; failures=$((failures + 1)); }
win() { "$wine" "$@" </dev/null 2>>"$work/wine.log"; }
winpath() { local p="${1//\//\\}"; echo "Z:$p"; }
# C:\... to the prefix's own path.
unixpath() { local p="${1#C:}"; echo "$drive${p//\\//}"; }
# Asked up to three times: now and then one `wine reg query` prints nothing
# for a value that is there (seen once in a run, between two values the
# installer had written together); a value that is missing stays missing.
reg_value() {  # KEY NAME: the value's data, or nothing
  local value="" try
  for try in 1 2 3; do
    value=$(win reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
              awk -v n="$2" '$1 == n {sub(/^ *[^ ]+ +[^ ]+ +/, ""); print; exit}') || true
    [ -z "$value" ] || break
  done
  printf '%s\n' "$value"
}
has_key() { win reg query "$1" >/dev/null 2>&1; }
# The files of the prefix's drive that an installer could touch, with sizes
# and contents' sums (Wine's own temporary files and logs excluded).
snapshot() {
  (cd "$drive" && find . \( -path './users/*/Temp' -o -path './windows' \) -prune -o -print0 | sort -z |
     while IFS= read -r -d '' f; do
       if [ -f "$f" ]; then echo "$f $(md5sum <"$f" | cut -c1-32)"; else echo "$f/"; fi
     done)
}
# A PE32+ (x86-64) program or module.
pe64() {
  local off
  off=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  [ "$(od -An -tx1 -j"$off" -N6 "$1" | tr -d ' \n')" = "504500006486" ] &&
    [ "$(od -An -tx1 -j$((off + 24)) -N2 "$1" | tr -d ' \n')" = "0b02" ]
}
# A copy of the built module that registers another packed version.
module_with_version() {  # PACKED OUT
  perl -0777 -pe 'BEGIN { $from = pack("V", '"$packed"'); $to = pack("V", '"$1"') }
                  s/(MIB8REVe\0\0\0\0\x04\0\0\0)\Q$from\E/$1$to/ or die "no version property\n"' "$module" >"$2"
}
# Runs the installer silently, its exit status in $status. Through cmd, as a
# studio's script would, so that /D= reaches it unquoted (as NSIS needs it,
# spaces and all) rather than quoted by Wine's argument passing.
run_installer() {  # LOG [/D=FOLDER]
  status=0
  win cmd /c "$(winpath "$installer") /S /LOG=$(winpath "$1")${2:+ $2}" || status=$?
}
# Uninstalls silently and waits for it: the uninstaller runs on from a copy
# of itself in the temporary folder, so that it can remove its own file.
run_uninstaller() {
  [ -f "$uninstaller" ] || { fail "no uninstaller at $uninstaller"; return; }
  win "$uninstaller" /S || fail "the uninstaller failed"
  for _ in $(seq 1 120); do
    if [ ! -e "$pf/Kevra" ] && ! has_key "$uninstall_key"; then return; fi
    sleep 0.25
  done
  fail "the uninstaller did not finish within 30 s"
}
check_installed() {  # WINDOWS_PATH...: each is the built module and loads from there
  local p u out
  for p in "$@"; do
    u="$(unixpath "$p")"
    cmp -s "$module" "$u" || { fail "$p is not the built module"; continue; }
    out="$(win "$check" "$p" | tr -d '\r')" || { fail "the installed $p does not load and render: $out"; continue; }
    [ "$out" = "$(printf 'QV Kevra 0x%08X' "$packed")" ] || fail "$p registers '$out'"
  done
}
check_entry() {
  [ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version" ] || fail "uninstall entry: DisplayVersion is not $version"
  [ "$(reg_value "$uninstall_key" DisplayName)" = "QV Kevra $version" ] || fail "uninstall entry: DisplayName"
  [ -n "$(reg_value "$uninstall_key" EstimatedSize)" ] || fail "uninstall entry: no EstimatedSize"
  [ "$(reg_value "$uninstall_key" UninstallString)" = '"C:\Program Files\Kevra\Uninstall Kevra.exe"' ] ||
    fail "uninstall entry: UninstallString is '$(reg_value "$uninstall_key" UninstallString)'"
  pe64 "$uninstaller" || fail "the uninstaller is not a 64-bit program"
}
check_log() {  # LOG LINE: the installer's report says LINE
  iconv -f UTF-16LE -t UTF-8 "$1" 2>/dev/null | tr -d '\r\357\273\277' | grep -Fxq "$2" ||
    fail "the report lacks '$2'; it says: $(iconv -f UTF-16LE -t UTF-8 "$1" 2>/dev/null | tr -d '\r')"
}
check_clean() {  # BEFORE: the prefix is as it was
  snapshot >"$work/after.txt"
  diff "$1" "$work/after.txt" >"$work/diff.txt" || fail "uninstalling left the prefix changed:"$'\n'"$(cat "$work/diff.txt")"
  ! has_key "$uninstall_key" || fail "the uninstall entry is still there"
  ! has_key "$record_key" || fail "$record_key is still there"
}
scenario_done() {
  if [ "$failures" -eq "$1" ]; then
    passes=$((passes + 1))
    echo "ok [$scenario]"
  fi
}

# The release names and the 64-bit installer.
scenario="names"
before=$failures
[ "$(basename "$installer")" = "Kevra-$version-win64-setup.exe" ] || fail "installer name $(basename "$installer")"
pe64 "$installer" || fail "the installer is not a 64-bit program"
scenario_done "$before"

win reg delete 'HKLM\SOFTWARE\Adobe' /f >/dev/null 2>&1 || true
rm -rf "$pf/Adobe" "$pf/Kevra" "$drive/Studio Plugins"

# 1. No host keys: the default common plug-in folder.
scenario="no host keys"
before=$failures
snapshot >"$work/before.txt"
run_installer "$work/1.log"
[ "$status" -eq 0 ] || fail "installer exit status $status"
check_installed "$common\\7.0\\MediaCore\\Kevra\\Kevra.aex"
check_entry
check_log "$work/1.log" "Installed Kevra $version into $common\\7.0\\MediaCore\\Kevra."
# Installing again replaces the same version, and one uninstall still takes all.
run_installer "$work/1b.log"
[ "$status" -eq 0 ] || fail "second install: exit status $status"
check_log "$work/1b.log" "Replaced Kevra $version in $common\\7.0\\MediaCore\\Kevra with Kevra $version."
check_installed "$common\\7.0\\MediaCore\\Kevra\\Kevra.aex"
run_uninstaller
check_clean "$work/before.txt"
scenario_done "$before"

# 2. Two host versions with different folders (one named twice, once in
# other letter case and with a trailing backslash), each folder holding
# another vendor's plug-in.
scenario="two host versions"
before=$failures
mkdir -p "$pf/Adobe/Common/Plug-ins/7.0/MediaCore" "$pf/Adobe/Common/Plug-ins/CC 2024/MediaCore"
echo "another vendor's plug-in" >"$pf/Adobe/Common/Plug-ins/7.0/MediaCore/Other.aex"
win reg add 'HKLM\SOFTWARE\Adobe\After Effects\23.0' /v CommonPluginInstallPath /d "$common\\7.0\\MediaCore" /f >/dev/null
win reg add 'HKLM\SOFTWARE\Adobe\After Effects\24.0' /v CommonPluginInstallPath /d "$common\\CC 2024\\MediaCore\\" /f >/dev/null
win reg add 'HKLM\SOFTWARE\Adobe\Premiere Pro\24.0' /v CommonPluginInstallPath \
  /d 'c:\program files\adobe\common\plug-ins\7.0\mediacore' /f >/dev/null
snapshot >"$work/before.txt"
run_installer "$work/2.log"
[ "$status" -eq 0 ] || fail "installer exit status $status"
check_installed "$common\\7.0\\MediaCore\\Kevra\\Kevra.aex" "$common\\CC 2024\\MediaCore\\Kevra\\Kevra.aex"
[ "$(find "$pf/Adobe" -name Kevra.aex | wc -l)" -eq 2 ] || fail "not exactly two copies: $(find "$pf/Adobe" -name Kevra.aex)"
check_entry
check_log "$work/2.log" "Installed Kevra $version into $common\\7.0\\MediaCore\\Kevra."
check_log "$work/2.log" "Installed Kevra $version into $common\\CC 2024\\MediaCore\\Kevra."
run_uninstaller
check_clean "$work/before.txt"
scenario_done "$before"

# 3. A chosen folder (/D=), with the host keys still there: only that folder.
scenario="chosen folder"
before=$failures
run_installer "$work/3.log" '/D=C:\Studio Plugins\Kevra'
[ "$status" -eq 0 ] || fail "installer exit status $status"
check_installed 'C:\Studio Plugins\Kevra\Kevra.aex'
[ "$(find "$pf/Adobe" -name Kevra.aex | wc -l)" -eq 0 ] || fail "installed into the host folders too"
check_log "$work/3.log" "Installed Kevra $version into C:\\Studio Plugins\\Kevra."
run_uninstaller
check_clean "$work/before.txt"
scenario_done "$before"
win reg delete 'HKLM\SOFTWARE\Adobe' /f >/dev/null 2>&1 || true
rm -rf "$pf/Adobe"

# 4. An older Kevra.aex in the default folder is replaced, and says so.
scenario="older Kevra present"
before=$failures
# One minor version back (or one major version, at minor 0).
older=$(( ((packed >> 15) & 15) > 0 ? packed - (1 << 15) : packed - (1 << 19) ))
target="$pf/Adobe/Common/Plug-ins/7.0/MediaCore/Kevra"
mkdir -p "$target"
module_with_version "$older" "$target/Kevra.aex"
snapshot >"$work/before.txt"
run_installer "$work/4.log"
[ "$status" -eq 0 ] || fail "installer exit status $status"
check_installed "$common\\7.0\\MediaCore\\Kevra\\Kevra.aex"
check_entry
old_text="$((older >> 19)).$(((older >> 15) & 15)).$(((older >> 11) & 15))"
check_log "$work/4.log" "Replaced Kevra $old_text in $common\\7.0\\MediaCore\\Kevra with Kevra $version."
run_uninstaller
# The folder was there before; the module it replaced is gone with its own.
grep -v '/Kevra/Kevra.aex ' "$work/before.txt" >"$work/expected.txt"
check_clean "$work/expected.txt"
scenario_done "$before"

# 4b. A Kevra.aex whose version cannot be read (no module at all) is
# replaced too, and the report says what it was.
scenario="unreadable Kevra.aex present"
before=$failures
mkdir -p "$target"
echo "not a module" >"$target/Kevra.aex"
snapshot >"$work/before.txt"
run_installer "$work/4b.log"
[ "$status" -eq 0 ] || fail "installer exit status $status"
check_installed "$common\\7.0\\MediaCore\\Kevra\\Kevra.aex"
check_log "$work/4b.log" "Replaced $common\\7.0\\MediaCore\\Kevra\\Kevra.aex, whose version could not be read, with Kevra $version."
run_uninstaller
grep -v '/Kevra/Kevra.aex ' "$work/before.txt" >"$work/expected.txt"
check_clean "$work/expected.txt"
scenario_done "$before"

# 5. A newer Kevra.aex is left exactly as it is.
scenario="newer Kevra present"
before=$failures
newer=$(( ((packed >> 15) & 15) < 15 ? packed + (1 << 15) : packed + (1 << 19) ))
module_with_version "$newer" "$target/Kevra.aex"
cp "$target/Kevra.aex" "$work/newer.aex"
snapshot >"$work/before.txt"
run_installer "$work/5.log"
[ "$status" -eq 0 ] || fail "installer exit status $status"
cmp -s "$target/Kevra.aex" "$work/newer.aex" || fail "the newer Kevra.aex was replaced"
new_text="$((newer >> 19)).$(((newer >> 15) & 15)).$(((newer >> 11) & 15))"
check_log "$work/5.log" "Left $common\\7.0\\MediaCore\\Kevra\\Kevra.aex as it is: it is Kevra $new_text, newer than $version."
# Nothing of its own installed: no uninstaller, no entry, nothing changed.
check_log "$work/5.log" "Nothing was installed."
[ ! -e "$uninstaller" ] || fail "an uninstaller was written though nothing was installed"
check_clean "$work/before.txt"
scenario_done "$before"
rm -rf "$pf/Adobe"

# 6. A Kevra.aex that cannot be written (here a folder of that name): the
# installer says so and fails, and leaves it.
scenario="unwritable Kevra.aex"
before=$failures
mkdir -p "$target/Kevra.aex"
snapshot >"$work/before.txt"
run_installer "$work/6.log"
[ "$status" -eq 2 ] || fail "installer exit status $status, not 2"
check_log "$work/6.log" "Could not write $common\\7.0\\MediaCore\\Kevra\\Kevra.aex: close every host that has it loaded and run the installer again."
check_log "$work/6.log" "Nothing was installed."
check_clean "$work/before.txt"
scenario_done "$before"
rm -rf "$pf/Adobe"

echo "installer: $(basename "$installer"), $(stat -c %s "$installer") bytes"
echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
