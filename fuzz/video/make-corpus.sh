#!/usr/bin/env bash
# Makes the video fuzzer's seed corpus (fuzz/video/corpus): a clip of two or
# three tiny frames in each container and codec kevra reads, made by ffmpeg
# from its own test source. The seeds are committed; this says how they came.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/corpus"
mkdir -p "$out"
src=(-nostdin -v error -y -f lavfi -i "testsrc=size=16x16:rate=24" -frames:v 3)
clip() { local name="$1"; shift; ffmpeg "${src[@]}" "$@" "$out/$name"; }
clip ffv1.mkv -c:v ffv1 -level 3 -slicecrc 1 -pix_fmt bgra
clip ffv1-16.mkv -c:v ffv1 -pix_fmt gbrap16le
clip h264.mp4 -c:v libx264 -pix_fmt yuv420p -movflags +faststart
clip h264-10.mkv -c:v libx264 -pix_fmt yuv420p10le
clip h265.mp4 -c:v libx265 -pix_fmt yuv420p -x265-params log-level=none
clip prores.mov -c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le
clip png.mov -c:v png -pix_fmt rgba
clip vp9.webm -c:v libvpx-vp9 -pix_fmt yuva420p -b:v 100k
clip vp8.webm -c:v libvpx -b:v 100k
clip mjpeg.avi -c:v mjpeg
clip mpeg2.ts -c:v mpeg2video
clip mpeg4.3gp -c:v mpeg4
clip flv.flv -c:v flv
clip theora.ogv -c:v libtheora
clip raw.y4m -pix_fmt yuv420p
clip ffv1.nut -c:v ffv1
clip raw.nut -c:v rawvideo -pix_fmt rgba
clip anim.gif
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=256x120:rate=24" -frames:v 1 -c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p "$out/dnxhr.mxf"
