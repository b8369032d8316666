/*
 * Converts pixels between RGBA, as images and PNG rows hold them, and the host's worlds, which put
 * alpha first and come in 8-bit, 16-bit and float depths. One pair of functions handles whole
 * images and the other single rows of packed PNG bytes. Going in, the world's depth picks the
 * conversion; coming out, 8-bit worlds give 8-bit samples and the deeper ones give 16-bit samples.
 * The outward functions cut a window that may reach beyond the world, and only the overlap is
 * read.
 */
#include "PixelConvert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kevra {
namespace {

using simhost::Depth;

}  // namespace

// The world takes the image's size, and any pairing of image bits and depth works. Samples sit in
// uint16_t even for 8-bit images, so image.bits, not the storage type, tells their range.
simhost::World ToWorld(const Image &image, Depth depth) {
    simhost::World world(image.width, image.height, depth);
    const bool deep = image.bits == 16;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const uint16_t *p = image.at(x, y);
            switch (depth) {
                case Depth::k8: {
                    // A 16-bit sample has to be scaled down first, because the cast alone would
                    // keep just its low byte.
                    auto s = [deep](uint16_t v) { return static_cast<A_u_char>(deep ? Png16To8(v) : v); };
                    world.px8(x, y) = PF_Pixel{s(p[3]), s(p[0]), s(p[1]), s(p[2])};
                    break;
                }
                case Depth::k16: {
                    // The host's 16-bit scale is not PNG's, so both sample sizes go through a
                    // conversion, even 16 to 16.
                    auto s = [deep](uint16_t v) { return deep ? PngToHost16(v) : Png8ToHost16(v); };
                    world.px16(x, y) = PF_Pixel16{s(p[3]), s(p[0]), s(p[1]), s(p[2])};
                    break;
                }
                case Depth::kFloat: {
                    // Full scale becomes 1.0: 128 in an 8-bit image gives 128 / 255, about 0.502.
                    const float full = deep ? 65535.0f : 255.0f;
                    world.pxf(x, y) = PF_PixelFloat{p[3] / full, p[0] / full, p[1] / full, p[2] / full};
                    break;
                }
            }
        }
    }
    return world;
}

// Window pixel (x, y) comes from world pixel (left + x, top + y), and left and top may be
// negative. Pixels outside the world keep what the Image constructor gave them.
Image FromWorld(const simhost::World &world, int left, int top, int width, int height) {
    Image image(width, height, world.depth() == Depth::k8 ? 8 : 16);
    for (int y = 0; y < height; ++y) {
        // Summed in 64 bits so that an extreme offset cannot overflow. With top = -10, rows 0 to 9
        // are skipped and row 10 reads world row 0.
        const int64_t wy = int64_t{top} + y;
        if (wy < 0 || wy >= world.height()) continue;
        // The span is in window columns with last exclusive, so the loop needs no test per pixel.
        const ColumnSpan inside = ColumnsInside(world, left, width);
        for (int x = inside.first; x < inside.last; ++x) {
            const A_long sx = static_cast<A_long>(int64_t{left} + x), sy = static_cast<A_long>(wy);
            uint16_t *out = image.at(x, y);
            switch (world.depth()) {
                case Depth::k8: {
                    const PF_Pixel &p = world.px8(sx, sy);
                    out[0] = p.red, out[1] = p.green, out[2] = p.blue, out[3] = p.alpha;
                    break;
                }
                case Depth::k16: {
                    const PF_Pixel16 &p = world.px16(sx, sy);
                    out[0] = HostToPng16(p.red), out[1] = HostToPng16(p.green), out[2] = HostToPng16(p.blue);
                    out[3] = HostToPng16(p.alpha);
                    break;
                }
                case Depth::kFloat: {
                    const PF_PixelFloat &p = world.pxf(sx, sy);
                    out[0] = FloatToPng16(p.red), out[1] = FloatToPng16(p.green), out[2] = FloatToPng16(p.blue);
                    out[3] = FloatToPng16(p.alpha);
                    break;
                }
            }
        }
    }
    return image;
}

// The row must hold world.width() x 4 samples, and y must be a row of the world. Any bits value
// other than 16 is read as one byte a sample.
void PngRowToWorld(const uint8_t *row, int bits, simhost::World &world, A_long y) {
    const A_long width = world.width();
    if (bits == 16) {
        auto s = [row](A_long x, int c) {
            // Samples take two bytes, high byte first. Pixel 3's green (c = 1) starts at (12 + 1)
            // x 2 = 26, and the bytes 0x12 0x34 there make 0x1234. Joining them by hand works on
            // any byte order.
            const uint8_t *p = row + (static_cast<std::size_t>(x) * 4 + c) * 2;
            return static_cast<uint16_t>(p[0] << 8 | p[1]);
        };
        for (A_long x = 0; x < width; ++x) {
            switch (world.depth()) {
                case Depth::k8:
                    world.px8(x, y) = PF_Pixel{static_cast<A_u_char>(Png16To8(s(x, 3))), static_cast<A_u_char>(Png16To8(s(x, 0))),
                                               static_cast<A_u_char>(Png16To8(s(x, 1))), static_cast<A_u_char>(Png16To8(s(x, 2)))};
                    break;
                case Depth::k16:
                    world.px16(x, y) = PF_Pixel16{PngToHost16(s(x, 3)), PngToHost16(s(x, 0)), PngToHost16(s(x, 1)),
                                                  PngToHost16(s(x, 2))};
                    break;
                case Depth::kFloat:
                    world.pxf(x, y) = PF_PixelFloat{s(x, 3) / 65535.0f, s(x, 0) / 65535.0f, s(x, 1) / 65535.0f,
                                                    s(x, 2) / 65535.0f};
                    break;
            }
        }
        return;
    }
    for (A_long x = 0; x < width; ++x) {
        const uint8_t *p = row + static_cast<std::size_t>(x) * 4;
        switch (world.depth()) {
            case Depth::k8: world.px8(x, y) = PF_Pixel{p[3], p[0], p[1], p[2]}; break;
            case Depth::k16:
                world.px16(x, y) = PF_Pixel16{Png8ToHost16(p[3]), Png8ToHost16(p[0]), Png8ToHost16(p[1]), Png8ToHost16(p[2])};
                break;
            case Depth::kFloat:
                world.pxf(x, y) = PF_PixelFloat{p[3] / 255.0f, p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
                break;
        }
    }
}

// Row y of the same window as in FromWorld, written as PNG bytes. out must have room for width
// pixels of 4 bytes from an 8-bit world, or 8 bytes from a deeper one.
void WorldRowToPng(const simhost::World &world, int left, int top, int width, int y, uint8_t *out) {
    const bool deep = world.depth() != Depth::k8;
    const std::size_t pixel_bytes = deep ? 8 : 4;
    // Cleared before the row test, so that a row or column outside the world comes out as
    // transparent black instead of whatever the buffer held from an earlier row.
    std::memset(out, 0, pixel_bytes * static_cast<std::size_t>(width));
    const int64_t wy = int64_t{top} + y;
    if (wy < 0 || wy >= world.height()) return;
    const ColumnSpan inside = ColumnsInside(world, left, width);
    const A_long sy = static_cast<A_long>(wy);
    // The reverse of the joining in PngRowToWorld: 0x1234 is written as 0x12, then 0x34.
    auto put16 = [](uint8_t *o, uint16_t v) {
        o[0] = static_cast<uint8_t>(v >> 8);
        o[1] = static_cast<uint8_t>(v);
    };
    for (int x = inside.first; x < inside.last; ++x) {
        const A_long sx = static_cast<A_long>(int64_t{left} + x);
        uint8_t *o = out + pixel_bytes * static_cast<std::size_t>(x);
        switch (world.depth()) {
            case Depth::k8: {
                const PF_Pixel &p = world.px8(sx, sy);
                o[0] = p.red, o[1] = p.green, o[2] = p.blue, o[3] = p.alpha;
                break;
            }
            case Depth::k16: {
                const PF_Pixel16 &p = world.px16(sx, sy);
                // Each sample takes two bytes, so red, green, blue and alpha start at offsets 0,
                // 2, 4 and 6 of the pixel's eight.
                put16(o, HostToPng16(p.red)), put16(o + 2, HostToPng16(p.green)), put16(o + 4, HostToPng16(p.blue));
                put16(o + 6, HostToPng16(p.alpha));
                break;
            }
            case Depth::kFloat: {
                const PF_PixelFloat &p = world.pxf(sx, sy);
                put16(o, FloatToPng16(p.red)), put16(o + 2, FloatToPng16(p.green)), put16(o + 4, FloatToPng16(p.blue));
                put16(o + 6, FloatToPng16(p.alpha));
                break;
            }
        }
    }
}

}  // namespace kevra
