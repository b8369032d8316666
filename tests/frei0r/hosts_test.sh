#!/usr/bin/env bash
# The frei0r filter in a real host: every frame the host renders through it
# equals what kevra render --keep-size renders from the same input at the
# same control values, byte for byte (8-bit RGBA, straight alpha). Inputs are
# translucent, with colour under alpha 0, so a host that premultiplied or
# dropped alpha would differ.
#
#   tests/frei0r/hosts_test.sh BUILD_DIR ffmpeg|melt|gstreamer
#   tests/frei0r/hosts_test.sh BUILD_DIR readme README.md
#
# readme runs the README's host commands (its lines starting with
# FREI0R_PATH=build/lib/frei0r-1) from a scratch copy of the repository's
# card, and checks that each wrote its file.
#
# Exits 77 (skipped) when the host's package is missing.
set -euo pipefail
build="$(cd "$1" && pwd)"
host="$2"
work="$build/frei0r-hosts/$host"
rm -rf "$work"
mkdir -p "$work"
kevra="$build/bin/kevra"
export FREI0R_PATH="$build/lib/frei0r-1"
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*"; exit 77; }
checks=0

command -v ffmpeg >/dev/null || skip "ffmpeg (Debian package ffmpeg) makes and reads this test's frames; install it with scripts/install-deps.sh"
ffmpeg=(ffmpeg -nostdin -v error -y)

# input NAME WxH: a test pattern whose alpha is 0 over its left eighth (where
# the colour stays) and rises from top to bottom elsewhere.
input() {
  "${ffmpeg[@]}" -f lavfi -i "testsrc2=s=$2,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,W/8),0,255*Y/H)'" \
    -frames:v 1 "$work/$1.png"
}
# rgba PNG-OR-PATTERN RAW: frames as packed RGBA bytes.
rgba() { "${ffmpeg[@]}" -i "$1" -f rawvideo -pix_fmt rgba "$2"; }
# expect NAME WHAT: the host's $work/NAME.rgba against kevra's $work/NAME.kevra.png (or pattern).
expect() {
  rgba "$work/$1.kevra$3" "$work/$1.kevra.rgba"
  [ -s "$work/$1.rgba" ] || fail "$host wrote nothing for $2"
  cmp -s "$work/$1.rgba" "$work/$1.kevra.rgba" ||
    fail "$host's frames through the filter differ from kevra render --keep-size for $2 ($(cmp "$work/$1.rgba" "$work/$1.kevra.rgba" | head -1))"
  checks=$((checks + 1))
}

# The control values: as kevra options and as the filter's values (Kevra and
# Height: value = (percent + 1000) / 2000; Floor in fractions of the frame).
names=(lean tilt silhouette beyond)
kevra_args=(
  "--kevra 30"
  "--kevra 50 --stretching off --height 200 --floor 50%,50%"
  "--kevra -40 --set-color on --color #2A6FDB --floor 25%,75%"
  "--kevra 1000 --height 1000"
)
render_kevra() {  # NAME INPUT ARGS...
  local name="$1" in="$2"
  shift 2
  "$kevra" render -q "$in" -o "$work/$name.kevra.png" --keep-size "$@"
}

case "$host" in
ffmpeg)
  # Positional values: kevra|stretching|height|floor x/y|set_color|color.
  # ffmpeg hands the filter its frames without their row padding, so widths
  # whose rows it pads (here those not a multiple of 16) come out sheared by
  # ffmpeg itself: tested at widths it handles.
  values=("0.515" "0.525|n|0.6|0.5/0.5" "0.48|y|0.55|0.25/0.75|y|#2A6FDB" "1|y|1")
  for size in 320x240 336x203 720x480; do
    input "in-$size" "$size"
    for i in "${!names[@]}"; do
      name="${names[$i]}-$size"
      # shellcheck disable=SC2086
      render_kevra "$name" "$work/in-$size.png" ${kevra_args[$i]}
      "${ffmpeg[@]}" -i "$work/in-$size.png" -vf "frei0r=kevra:${values[$i]}" -f rawvideo -pix_fmt rgba "$work/$name.rgba"
      expect "$name" "${names[$i]} at $size" .png
    done
  done
  # ffmpeg passes doubles as given: outside [0, 1] they are clamped.
  "${ffmpeg[@]}" -i "$work/in-320x240.png" -vf "frei0r=kevra:1.5|y|7" -f rawvideo -pix_fmt rgba "$work/clamped.rgba"
  cp "$work/beyond-320x240.kevra.png" "$work/clamped.kevra.png"
  expect clamped "Kevra 1.5 and Height 7 (clamped to 1)" .png
  # A moving source: the same still as 12 frames (ffmpeg's time argument
  # changes from frame to frame; the frames must not).
  "${ffmpeg[@]}" -loop 1 -i "$work/in-320x240.png" -frames:v 12 -vf "frei0r=kevra:0.515" -f rawvideo -pix_fmt rgba "$work/loop.rgba"
  rgba "$work/lean-320x240.kevra.png" "$work/one.rgba"
  for _ in $(seq 12); do cat "$work/one.rgba"; done >"$work/loop.kevra.rgba"
  cmp -s "$work/loop.rgba" "$work/loop.kevra.rgba" || fail "ffmpeg's frames of a looped still differ from frame to frame"
  checks=$((checks + 1))
  ;;

melt)
  command -v melt >/dev/null || skip "melt (Debian package melt) is not installed; install it with scripts/install-deps.sh"
  # melt takes values by name; it never sets positions, so the Floor is set
  # through floor_left and floor_top. Its image producers do not pass frames
  # of a few pixels unchanged, so the sizes here are ordinary ones.
  values=("kevra=0.515" "kevra=0.525 stretching=0 height=0.6 floor_top=0.5"
          "kevra=0.48 set_color=1 color=#2a6fdb floor_left=0.25 floor_top=0.75" "kevra=1 height=1")
  profile() {  # WxH: a progressive profile of square pixels at 24 fps (melt needs its description)
    local w="${1%x*}" h="${1#*x}"
    printf 'description=%s\nframe_rate_num=24\nframe_rate_den=1\nwidth=%s\nheight=%s\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=%s\ndisplay_aspect_den=%s\ncolorspace=709\n' \
      "$1" "$w" "$h" "$w" "$h" >"$work/profile-$1"
  }
  # The producer is named: left to choose, melt now and then takes its Qt
  # image producer, which without an X display fails, and melt writes
  # nothing and exits 0.
  # The consumer's default real_time=1 drops frames it cannot render in
  # time (a loaded machine loses frames of the clip): real_time=-N renders
  # every frame on N threads.
  # melt itself now and then ends a run having written nothing (exit 0), or
  # never ends, with or without this filter (1 run in 50 on a loaded
  # machine): such a run is tried again, at most three times. A run that
  # writes frames is never tried again, whatever it wrote.
  run_melt() {  # SIZE INPUT OUT LAST-FRAME REAL-TIME FILTER-VALUES...
    local size="$1" in="$2" out="$3" last="$4" threads="$5" try
    shift 5
    for try in 1 2 3; do
      rm -f "$out"
      timeout 120 melt -silent -profile "$work/profile-$size" "avformat:$in" in=0 out="$last" -filter frei0r.kevra "$@" \
        -consumer "avformat:$out" f=rawvideo pix_fmt=rgba real_time="$threads" >>"$work/melt.log" 2>&1 && [ -s "$out" ] && return
      [ -s "$out" ] && { cat "$work/melt.log" >&2; fail "melt failed"; }
      echo "note: melt wrote nothing (try $try of 3)" >&2
    done
  }
  for size in 320x240 321x243; do
    input "in-$size" "$size"
    profile "$size"
    for i in "${!names[@]}"; do
      name="${names[$i]}-$size"
      # shellcheck disable=SC2086
      render_kevra "$name" "$work/in-$size.png" ${kevra_args[$i]}
      # shellcheck disable=SC2086
      run_melt "$size" "$work/in-$size.png" "$work/$name.rgba" 0 -1 ${values[$i]}
      expect "$name" "${names[$i]} at $size" .png
    done
  done
  # A keyframed clip: Kevra from 0 (-1000 %) at frame 0 to 1 (1000 %) at
  # frame 47, interpolated by melt, against kevra's keyed sequence; also
  # with four render threads, each with its own instance.
  "$kevra" render -q "$work/in-321x243.png" -o "$work/keyed.kevra/f_%03d.png" --frames 48 --fps 24 \
    --kevra -1000@0,1000@47 --stretching off --height 200 --floor 50%,50% --keep-size
  for threads in -1 -4; do
    run_melt 321x243 "$work/in-321x243.png" "$work/keyed.rgba" 47 "$threads" \
      "kevra=0=0;47=1" stretching=0 height=0.6 floor_top=0.5
    expect keyed "the keyframed clip with real_time=$threads" "/f_%03d.png"
  done
  ;;

gstreamer)
  command -v gst-launch-1.0 >/dev/null || skip "gst-launch-1.0 (Debian package gstreamer1.0-tools) is not installed; install it with scripts/install-deps.sh"
  # A registry of the run's own, so that the filter is found afresh.
  export GST_REGISTRY="$work/registry.bin"
  gst-inspect-1.0 frei0r-filter-kevra >/dev/null 2>&1 ||
    skip "GStreamer has no frei0r elements (Debian package gstreamer1.0-plugins-bad); install it with scripts/install-deps.sh"
  # Properties by name; the position's are floor-x and floor-Y, the colour's color-r/-g/-b.
  values=("kevra=0.515" "kevra=0.525 stretching=false height=0.6 floor-top=0.5"
          "kevra=0.48 set-color=true color-r=0.164705882 color-g=0.435294118 color-b=0.858823529 floor-x=0.25 floor-Y=0.75"
          "kevra=1 height=1")
  for size in 1x1 7x5 321x243 320x240; do
    input "in-$size" "$size"
    for i in "${!names[@]}"; do
      name="${names[$i]}-$size"
      # shellcheck disable=SC2086
      render_kevra "$name" "$work/in-$size.png" ${kevra_args[$i]}
      # shellcheck disable=SC2086
      gst-launch-1.0 -q filesrc location="$work/in-$size.png" ! pngdec ! videoconvert ! video/x-raw,format=RGBA ! \
        frei0r-filter-kevra ${values[$i]} ! filesink location="$work/$name.rgba" >>"$work/gst.log" 2>&1 ||
        { cat "$work/gst.log" >&2; fail "gst-launch-1.0 failed"; }
      expect "$name" "${names[$i]} at $size" .png
    done
  done
  ;;

readme)
  for tool in melt gst-launch-1.0; do
    command -v "$tool" >/dev/null || skip "$tool is not installed; install the hosts with scripts/install-deps.sh"
  done
  export GST_REGISTRY="$work/registry.bin"
  scratch="$work/scratch"
  mkdir -p "$scratch/docs/images" "$scratch/out"
  cp "$(dirname "$3")/docs/images/card.png" "$scratch/docs/images/"
  ln -s "$build" "$scratch/build"
  while IFS= read -r line; do
    (cd "$scratch" && bash -c "set -euo pipefail; $line" >>"$work/readme.log" 2>&1) ||
      { cat "$work/readme.log" >&2; fail "README example failed: $line"; }
    written="$(grep -oE '(out/[^ ]+|location=out/[^ ]+)' <<<"$line" | tail -1)"
    [ -s "$scratch/${written#location=}" ] || fail "README example wrote nothing: $line"
    checks=$((checks + 1))
  done < <(grep '^FREI0R_PATH=build/lib/frei0r-1 ' "$3")
  [ "$checks" -ge 3 ] || fail "only $checks README host examples found"
  ;;

*) fail "unknown host $host (ffmpeg, melt, gstreamer or readme)" ;;
esac
echo "$host: $checks checks passed"
