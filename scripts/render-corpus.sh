#!/usr/bin/env bash
# Renders a fixed corpus of kevra runs (every image format it writes, 8 and 16
# bits and float, sequences, video codecs, canvases, pipes, info texts and
# error messages) with the given build, so that two builds can be compared
# byte for byte: a change that only moves code must leave every file equal.
#   scripts/render-corpus.sh BIN_DIR OUT_DIR              render the corpus
#   scripts/render-corpus.sh BIN_DIR OUT_DIR REF_DIR      render, then compare with REF_DIR
# Outputs that carry the time of writing or a random id are made comparable
# first (see the end of this script); every other byte must be equal.
set -euo pipefail
bin=$(realpath "$1")
out=$(realpath -m "$2")
ref=${3:+$(realpath "$3")}
root=$(realpath "$(dirname "$0")/..")
kevra=$bin/kevra
card=$root/docs/images/card.png

rm -rf "$out"
mkdir -p "$out"
cd "$out"

# Each case: a name, then kevra's arguments. Its exit status, standard output
# and standard error are kept beside the files it writes.
run() {
  local name=$1
  shift
  local status=0
  "$kevra" "$@" >"$name.stdout" 2>"$name.stderr" </dev/null || status=$?
  echo "$status" >"$name.status"
}

mkdir -p in seq video
# Inputs made by kevra itself: 16-bit and float images to read back.
run in16 render "$card" -o in/card16.png --depth 16 --keep-size -q
run inexr render "$card" -o in/card.exr --depth float --keep-size -q

# Stills: the controls, depths and host settings.
run lean render "$card" -o lean.png --kevra 30%
run tilt render "$card" -o tilt.png --kevra 50 --stretching off
run mirror render "$card" -o mirror.png --height -70 --kevra 25
run silhouette render "$card" -o silhouette.png --kevra -40 --set-color on --color '#2A6FDB'
run named render "$card" -o named.png --kevra -40 --set-color on --color tomato
run colour-only render "$card" -o colour-only.png --kevra 10 --color '#FF0000'
run kept render "$card" -o kept.png --kevra 20 --floor 50%,80% --keep-size
run deep render "$card" -o deep.png --depth 16 --kevra 30 --pixel-aspect 10/11 --downsample 2/2
run float-png render "$card" -o float.png --depth float --kevra 30
run canvas render "$card" -o canvas.png --kevra 30 --canvas 400x300+-40+0
run read16 render in/card16.png -o read16.png --kevra -30 --height 80
run collapse render "$card" -o collapse.png --height 0
run huge render "$card" -o huge.png --kevra 1000 --height 300
for level in fast default small; do
  run "png-$level" render "$card" -o "png-$level.png" --kevra 30 --compression "$level"
done
run jobs1 render "$card" -o jobs1.png --kevra 30 -j 1

# Every image format, by extension and by --format.
run exr render "$card" -o card.exr --depth float --keep-size
run exr-lean render in/card.exr -o card-lean.exr --kevra 30
run exr-half render in/card.exr -o card-lean16.exr --kevra 30 --depth 16
run exr-to-png render in/card.exr -o exr-lean.png --kevra 30
run tif8 render "$card" -o card8.tif --kevra 30
run tif16 render "$card" -o card16.tiff --depth 16 --kevra 30
run tiff-float render "$card" -o cardf.tif --depth float --kevra 30
run dpx render "$card" -o card.dpx --kevra 30
run dpx-read render card.dpx -o dpx-lean.png --kevra -10
run jpeg render "$card" -o photo.jpg --keep-size --background '#ffffff'
run jpeg-lean render photo.jpg -o photo-lean.jpeg --kevra 20 --floor 50%,80% --background '#ffffff'
run tga render "$card" -o card.tga --kevra 30
run tga-read render card.tga -o tga-lean.png --kevra -30
run plate render "$card" -o card.plate --format exr --kevra 30
run format-png render "$card" -o card.img --format png --kevra 30

# Sequences: keyframes, ranges, canvases, a sequence read back.
run seq-png render "$card" -o 'seq/png/f_%03d.png' --frames 12 --fps 24 --kevra 0@0s,100@0.5s --stretching on@0,off@6 --keep-size -q
run seq-relean render 'seq/png/f_%03d.png' -o 'seq/relean/f_%03d.png' --fps 24 --height 100@0,-100@0.5s -q
run seq-part render 'seq/png/f_%03d.png' --start 3 --end 8 -o 'seq/part/f_%03d.png' --height 100@0,-100@10 -q
run seq-union render "$card" -o 'seq/union/f_%02d.png' --frames 6 --kevra 0@0,60@5 --height 100@0,70@5 -q
run seq-canvas render "$card" -o 'seq/canvas/f_%02d.tif' --frames 4 --kevra 0@0,60@3 --canvas 500x300+-80+-20 -q
run seq-exr render "$card" -o 'seq/exr/f_%03d.exr' --frames 8 --fps 24 --kevra 0@0s,60@0.3s --height 100@0s,70@0.3s -q
run seq-dpx render 'seq/exr/f_%03d.exr' -o 'seq/dpx/f_%03d.dpx' --kevra 10 -j 2 -q
run seq-color render "$card" -o 'seq/color/f_%02d.png' --frames 4 --set-color on --color '#000000@0,#ffffff@3' --kevra 20 -q

# Video: each codec, in each container that takes it, and back to frames.
run mov-prores render "$card" -o video/lean.mov --frames 12 --fps 24 --kevra 0@0s,60@0.5s --height 100@0s,70@0.5s -q
run mov-png render "$card" -o video/png.mov --codec png --frames 6 --kevra 0@0,40@5 -q
run mov-h264 render "$card" -o video/h264.mov --codec h264 --frames 6 --kevra 0@0,40@5 -q
run mp4-h264 render "$card" -o video/lean.mp4 --frames 12 --fps 24 --kevra 0@0s,60@0.5s --background '#204060' -q
run mp4-h265 render "$card" -o video/h265.mp4 --codec h265 --frames 6 --kevra 0@0,40@5 -q
run mp4-crf render "$card" -o video/crf.mp4 --crf 30 --frames 6 --kevra 20 -q
run mkv-ffv1 render "$card" -o video/lean.mkv --frames 8 --kevra 0@0,40@7 -q
run mkv-ffv1-16 render "$card" -o video/deep.mkv --depth 16 --frames 4 --kevra 20 -q
run mkv-vp9 render "$card" -o video/vp9.mkv --codec vp9 --frames 6 --kevra 0@0,40@5 -q
run webm render 'seq/exr/f_%03d.exr' -o video/relean.webm --fps 24 --kevra 10 -q
run webm-bitrate render "$card" -o video/rate.webm --bitrate 500k --frames 6 --kevra 10 -q
run mov-frames render video/lean.mov -o 'seq/fromvideo/f_%03d.png' --kevra -20 --keep-size -q
run mkv-frames render video/lean.mkv -o 'seq/fromffv1/f_%03d.tif' --kevra -20 -q
ffmpeg -nostdin -v error -y -loop 1 -framerate 24 -i "$card" -f lavfi -i sine=frequency=440 -t 0.5 -pix_fmt rgba -c:v ffv1 -c:a flac in/tone.mkv
run mkv-audio render in/tone.mkv -o video/tone-lean.mkv --kevra 0@0s,40@0.5s -q
run mov-audio render in/tone.mkv -o video/tone-lean.mov --kevra 20 -q
run mkv-remux render video/lean.mkv -o video/relean.mkv --kevra 0@0,30@7 -q

# Built-in inputs, texts, pipes.
run demo demo -o demo.png
run card card -o card.png
run card-size card -o card-wide.png --size 640x360
run info info
run about about
run version --version
run help render --help
"$kevra" render - -o - --kevra 30 <"$card" >piped.png 2>piped.stderr && echo 0 >piped.status || echo $? >piped.status

# Errors: each must say the same and exit the same.
run err-unknown render "$card" -o e.png --kevre 30
run err-range render "$card" -o e.png --kevra 2000
run err-missing render nothere.png -o e.png
run err-format render "$card" -o e.xyz
run err-same render lean.png -o lean.png
run err-codec render "$card" -o e.mp4 --codec prores
run err-crf render "$card" -o e.mov --crf 20
run err-twice render "$card" -o e.png --kevra 1 --kevra 2
run err-frames render "$card" -o e.png --frames 3
run err-color render "$card" -o e.png --color '#12345'
run err-keys render "$card" -o e.png --kevra 0@0,10@x
run err-canvas render "$card" -o e.png --canvas 0x10
printf 'not an image' >in/bad.png
run err-damaged render in/bad.png -o e.png
run err-nothing render 'seq/none/f_%03d.png' -o 'e_%03d.png'

# Files that do not come out the same twice, made comparable. Matroska and
# WebM carry a random segment id and the muxing date: they are compared by
# their decoded streams (ffmpeg's framemd5). TIFF, EXR and DPX carry the time
# of writing: it is blanked in place, as is the name of the memory file the
# image module encodes through (/proc/self/fd/N), which DPX keeps. MOV and MP4 (ProRes, PNG, H.264, H.265)
# and every PNG, JPEG and Targa are compared as they are.
while IFS= read -r -d '' f; do
  ffmpeg -nostdin -v error -i "$f" -map 0 -f framemd5 "$f.framemd5"
  rm "$f"
done < <(find . -type f \( -name '*.mkv' -o -name '*.webm' \) -print0)
find . -type f \( -name '*.tif' -o -name '*.tiff' -o -name '*.exr' -o -name '*.dpx' -o -name '*.plate' \) -exec \
  perl -0777 -pi -e 's/\d{4}:\d\d:\d\d[ :]\d\d:\d\d:\d\d/0000:00:00 00:00:00/g; s{/proc/self/fd/(\d+)(\0*)}{"/proc/self/fd/N" . ("\0" x (length($1) + length($2) - 1))}ge' {} +

# Paths in messages name this corpus's folder: make them comparable.
find . -name '*.std*' -exec sed -i "s#$bin#BIN#g; s#$out#OUT#g; s#$root#ROOT#g" {} +

if [ -n "$ref" ]; then
  if diff -r "$ref" "$out" >/dev/null; then
    echo "corpus identical to $ref ($(find "$out" -type f | wc -l) files)"
  else
    diff -rq "$ref" "$out" >&2 || true
    echo "corpus differs from $ref" >&2
    exit 1
  fi
else
  echo "corpus of $(find "$out" -type f | wc -l) files in $out"
fi
