#!/usr/bin/env bash
# Makes the image fuzzers' seed corpora from the test card, shrunk to a few
# pixels: fuzz/png/corpus (the PNG forms kevra's reader expands: bit depths,
# grey, palette, transparency, interlacing, colour chunks) and
# fuzz/image/corpus (every format kevra reads through OpenImageIO, in the
# layouts studios meet: scanline and tiled, compressed or not, 8 to 32 bits).
# The seeds are committed; this says how they came.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
png="$root/fuzz/png/corpus" img="$root/fuzz/image/corpus"
mkdir -p "$png" "$img"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
oiiotool "$root/docs/images/card.png" --resize 12x9 -o "$work/card.png"
card="$work/card.png"

# PNG
m() { convert "$card" "$@"; }
m -strip PNG32:"$png/rgba8.png"
m -strip -depth 16 PNG64:"$png/rgba16.png"
m -strip -colorspace Gray -alpha off PNG8:"$png/grey8.png"
m -strip -colorspace Gray -depth 16 -alpha off "$png/grey16.png"
m -strip -colorspace Gray -depth 2 -alpha off "$png/grey2.png"
m -strip -alpha on -colorspace Gray PNG32:"$png/grey-alpha.png"
m -strip -colors 16 PNG8:"$png/palette.png"
m -strip -alpha off PNG24:"$png/rgb8.png"
m -strip -interlace PNG PNG32:"$png/interlaced.png"
m -strip -transparent white -alpha off -type TrueColor PNG24:"$png/rgb-trns.png"
m -strip -set gamma 0.45455 -define png:include-chunk=gAMA,cHRM,sRGB,pHYs PNG32:"$png/colour-chunks.png"
# Stills inflated ahead take only streams with a 32 KiB window, which libpng never writes for so small
# an image: the card's rows in each layout whose rows kevra unfilters and expands itself (RGBA, RGB,
# grey, grey with alpha at 8 and 16 bits, with and without a tRNS key; a palette with alpha) with every
# filter type in turn, deflated by Python's zlib.
/usr/bin/python3 - "$png/rgba16.png" "$png" <<'PY'
import cv2, numpy, struct, sys, zlib
card = cv2.imread(sys.argv[1], cv2.IMREAD_UNCHANGED)
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
def unfiltered(rows, step):  # each row filtered with type y % 5, so that reading undoes every filter
    out, prior = b"", bytes(len(rows[0]))
    for y, row in enumerate(rows):
        kind = y % 5
        def left(i): return row[i - step] if i >= step else 0
        def corner(i): return prior[i - step] if i >= step else 0
        def paeth(i):
            a, b, c = left(i), prior[i], corner(i)
            pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
            return a if pa <= pb and pa <= pc else b if pb <= pc else c
        predict = [lambda i: 0, left, lambda i: prior[i], lambda i: (left(i) + prior[i]) // 2, paeth][kind]
        out += bytes([kind]) + bytes((row[i] - predict(i)) & 0xFF for i in range(len(row)))
        prior = row
    return out
height, width = card.shape[:2]
def write(name, bits, color_type, pixels, before=b""):
    rows = [pixels[y].tobytes() for y in range(height)]
    step = max(1, len(rows[0]) // width)
    data = zlib.compress(unfiltered(rows, step), 9)
    head = struct.pack(">IIBBBBB", width, height, bits, color_type, 0, 0, 0)
    with open(f"{sys.argv[2]}/whole-stream-{name}.png", "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + before + chunk(b"IDAT", data) + chunk(b"IEND", b""))
rgba16 = cv2.cvtColor(card, cv2.COLOR_BGRA2RGBA)
for bits, pixels in ((8, (rgba16 >> 8).astype("uint8")), (16, rgba16.byteswap())):
    write(f"rgba{bits}", bits, 6, pixels)
wide = rgba16.astype("uint32")
grey16 = ((wide[..., 0] * 77 + wide[..., 1] * 150 + wide[..., 2] * 29) >> 8).astype("uint16")
for bits in (8, 16):
    big = (lambda v: (v >> 8).astype("uint8")) if bits == 8 else (lambda v: v.astype(">u2"))
    grey, rgb, alpha = big(grey16), big(rgba16[..., :3]), big(rgba16[..., 3])
    key = lambda v: b"".join(struct.pack(">H", int(x)) for x in numpy.atleast_1d(v))
    write(f"grey{bits}", bits, 0, grey)
    write(f"grey{bits}-trns", bits, 0, grey, chunk(b"tRNS", key(grey[0, 0])))
    write(f"grey-alpha{bits}", bits, 4, numpy.stack([grey, alpha], axis=-1))
    write(f"rgb{bits}", bits, 2, rgb)
    write(f"rgb{bits}-trns", bits, 2, rgb, chunk(b"tRNS", key(rgb[0, 0])))
rgba8 = (rgba16 >> 8).astype("uint8")
colours, index = numpy.unique(rgba8.reshape(-1, 4), axis=0, return_inverse=True)
palette = chunk(b"PLTE", colours[:, :3].tobytes()) + chunk(b"tRNS", colours[:, 3].tobytes())
write("palette-alpha", 8, 3, index.reshape(height, width).astype("uint8"), palette)
PY

# Every format read through OpenImageIO.
o() { oiiotool "$card" "$@"; }
o -d half --compression zip -o "$img/zip-half.exr"
o -d float --compression piz -o "$img/piz-float.exr"
o -d half --compression rle --tile 8 8 -o "$img/tiled-rle.exr"
o -d half --compression dwaa -o "$img/dwaa.exr"
o -d half --compression none --ch R,G,B -o "$img/rgb-none.exr"
o -d uint8 --compression lzw -o "$img/lzw8.tif"
o -d uint16 --compression zip -o "$img/zip16.tif"
o -d float --compression none -o "$img/float.tif"
o -d uint8 --tile 16 16 --compression zip -o "$img/tiled.tif"
o -d uint16 --planarconfig separate -o "$img/planar16.tif"
o -d uint8 --compression packbits --ch R,G,B -o "$img/packbits-rgb.tif"
o -d uint8 -o "$img/8.dpx"
o -d uint10 --ch R,G,B -o "$img/10.dpx"
o -d uint16 -o "$img/16.dpx"
convert "$card" "$img/card.cin"
o --ch R,G,B -o "$img/card.jpg"
o --ch R,G,B --attrib jpeg:subsampling 4:2:0 --attrib Compression jpeg:50 -o "$img/420.jpg"
o -o "$img/raw.tga"
o --compression rle -o "$img/rle.tga"
o -o "$img/card.bmp"
o --ch R,G,B -o "$img/card.hdr"
o -o "$img/card.webp"
ls "$png" "$img" | wc -l
