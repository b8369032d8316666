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
# H.264 whose first picture timing SEI states a timecode (01:02:03:04), as
# broadcast cameras write: no encoder here writes one, so x264's own picture
# timing (pic-struct) gets a clock timestamp.
raw=$(mktemp --suffix=.h264)
trap 'rm -f "$raw"' EXIT
ffmpeg "${src[@]}" -c:v libx264 -bf 0 -x264-params pic-struct=1 "$raw"
python3 - "$raw" <<'PY'
import sys
path = sys.argv[1]
stream = open(path, 'rb').read()
fields = [(0, 4), (1, 1), (0, 2), (0, 1), (0, 5), (1, 1), (0, 1), (0, 1), (4, 8), (3, 6), (2, 6), (1, 5), (0, 24)]
bits = ''.join(format(value, '0%db' % width) for value, width in fields) + '1'
bits += '0' * (-len(bits) % 8)
payload = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
rbsp, nal, zeros = bytes([1, len(payload)]) + payload + b'\x80', bytearray(b'\x06'), 0
for byte in rbsp:
    if zeros >= 2 and byte <= 3:
        nal.append(3)
        zeros = 0
    nal.append(byte)
    zeros = zeros + 1 if byte == 0 else 0
plain = b'\x00\x00\x01\x06\x01\x01\x04\x80'
at = stream.index(plain)
open(path, 'wb').write(stream[:at] + b'\x00\x00\x01' + bytes(nal) + stream[at + len(plain):])
PY
ffmpeg -nostdin -v error -y -framerate 24 -i "$raw" -c copy "$out/h264-timecode.mp4"
