/*
 * Converts between straight integer RGBA samples and the host's worlds. ToWorld and FromWorld work
 * on whole Images, while PngRowToWorld and WorldRowToPng work on one row of PNG bytes. Both pairs
 * use the same sample conversions, so a change to one pair must be made in the other to keep their
 * results equal. World pixels hold alpha first, so each copy moves it from or to the last place.
 */
#include "pixels/PixelConvert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kevra {
namespace {

using simhost::Depth;

// Compares PngToHost16 with p * 32768 / 65535 rounded to nearest, for every 16-bit value. Adding
// 32767, just under half the divisor, does the rounding: 1 gives 65535 / 65535 = 1, and 2 gives
// 98303 / 65535 = 1. The largest sum, for 65535, is 2147483647, which fits in 32 bits.
constexpr bool PngToHost16IsTheScale() {
    for (uint32_t p = 0; p <= 65535; ++p) {
        if (PngToHost16(static_cast<uint16_t>(p)) != (p * 32768 + 32767) / 65535) return false;
    }
    return true;
}
// A change to PngToHost16 that breaks the scale for even one value stops the build.
static_assert(PngToHost16IsTheScale());

}  // namespace

simhost::World ToWorld(const Image &image, Depth depth) {
    simhost::World world(image.width, image.height, depth);
    const bool deep = image.bits == 16;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const uint16_t *p = image.at(x, y);
            switch (depth) {
                case Depth::k8: {
                    auto s = [deep](uint16_t v) { return static_cast<A_u_char>(deep ? Png16To8(v) : v); };
                    world.px8(x, y) = PF_Pixel{s(p[3]), s(p[0]), s(p[1]), s(p[2])};
                    break;
                }
                case Depth::k16: {
                    auto s = [deep](uint16_t v) { return deep ? PngToHost16(v) : Png8ToHost16(v); };
                    world.px16(x, y) = PF_Pixel16{s(p[3]), s(p[0]), s(p[1]), s(p[2])};
                    break;
                }
                case Depth::kFloat: {
                    // Dividing by the image's own full scale makes 255 in an 8-bit image and 65535
                    // in a 16-bit one both exactly 1.
                    const float full = deep ? 65535.0f : 255.0f;
                    world.pxf(x, y) = PF_PixelFloat{p[3] / full, p[0] / full, p[1] / full, p[2] / full};
                    break;
                }
            }
        }
    }
    return world;
}

Image FromWorld(const simhost::World &world, int left, int top, int width, int height) {
    // Only an 8-bit world gives an 8-bit image; float worlds are brought down to 16 bits. The
    // samples start at 0, so whatever the loops skip stays transparent black.
    Image image(width, height, world.depth() == Depth::k8 ? 8 : 16);
    for (int y = 0; y < height; ++y) {
        // Summed in 64 bits, as a rectangle placed far outside the world could overflow an int.
        const int64_t wy = int64_t{top} + y;
        if (wy < 0 || wy >= world.height()) continue;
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

// `row` must hold world.width() RGBA pixels, with two bytes a sample when bits is 16 and one
// otherwise. Nothing here checks its length, nor y.
void PngRowToWorld(const uint8_t *row, int bits, simhost::World &world, A_long y) {
    // One row pointer for the whole row; the loops stay simple enough to vectorise.
    const std::size_t width = static_cast<std::size_t>(world.width());
    uint8_t *to = world.row_bytes(y);
    if (bits == 16) {
        auto s = [row](std::size_t x, int c) {
            // Sample c of pixel x starts at byte (x * 4 + c) * 2, so green of pixel 2 is at byte
            // 18. Joining the two bytes by hand, high one first, gives the same value on any
            // machine and needs no alignment.
            const uint8_t *p = row + static_cast<std::size_t>(x * 4 + c) * 2;
            return static_cast<uint16_t>(p[0] << 8 | p[1]);
        };
        switch (world.depth()) {
            case Depth::k8: {
                // The row's bytes may be viewed as this type only because the case matches the
                // world's depth; the same holds for each cast below.
                PF_Pixel *out = reinterpret_cast<PF_Pixel *>(to);
                auto c8 = [&](std::size_t x, int c) { return static_cast<A_u_char>(Png16To8(s(x, c))); };
                for (std::size_t x = 0; x < width; ++x) out[x] = PF_Pixel{c8(x, 3), c8(x, 0), c8(x, 1), c8(x, 2)};
                break;
            }
            case Depth::k16: {
                PF_Pixel16 *out = reinterpret_cast<PF_Pixel16 *>(to);
                auto c16 = [&](std::size_t x, int c) { return PngToHost16(s(x, c)); };
                for (std::size_t x = 0; x < width; ++x) out[x] = PF_Pixel16{c16(x, 3), c16(x, 0), c16(x, 1), c16(x, 2)};
                break;
            }
            case Depth::kFloat: {
                PF_PixelFloat *out = reinterpret_cast<PF_PixelFloat *>(to);
                auto cf = [&](std::size_t x, int c) { return s(x, c) / 65535.0f; };
                for (std::size_t x = 0; x < width; ++x) out[x] = PF_PixelFloat{cf(x, 3), cf(x, 0), cf(x, 1), cf(x, 2)};
                break;
            }
        }
        return;
    }
    switch (world.depth()) {
        case Depth::k8: {
            PF_Pixel *out = reinterpret_cast<PF_Pixel *>(to);
            for (std::size_t x = 0; x < width; ++x) {
                const uint8_t *p = row + x * 4;
                // Both sides are 8-bit, so the samples only change places.
                out[x] = PF_Pixel{p[3], p[0], p[1], p[2]};
            }
            break;
        }
        case Depth::k16: {
            PF_Pixel16 *out = reinterpret_cast<PF_Pixel16 *>(to);
            for (std::size_t x = 0; x < width; ++x) {
                const uint8_t *p = row + x * 4;
                out[x] = PF_Pixel16{Png8ToHost16(p[3]), Png8ToHost16(p[0]), Png8ToHost16(p[1]), Png8ToHost16(p[2])};
            }
            break;
        }
        case Depth::kFloat: {
            PF_PixelFloat *out = reinterpret_cast<PF_PixelFloat *>(to);
            for (std::size_t x = 0; x < width; ++x) {
                const uint8_t *p = row + x * 4;
                out[x] = PF_PixelFloat{p[3] / 255.0f, p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
            }
            break;
        }
    }
}

// Writes exactly `width` pixels to `out`, of 4 bytes each from an 8-bit world and 8 from the
// others, the same depths FromWorld chooses.
void WorldRowToPng(const simhost::World &world, int left, int top, int width, int y, uint8_t *out) {
    const bool deep = world.depth() != Depth::k8;
    const std::size_t pixel_bytes = deep ? 8 : 4;
    const int64_t wy = int64_t{top} + y;
    // The row is tested before its columns. A span with first and last both 0 makes the second
    // memset below clear the whole output row.
    const ColumnSpan inside = wy < 0 || wy >= world.height() ? ColumnSpan{} : ColumnsInside(world, left, width);
    // Transparent black outside the world; the row inside is read through
    // one row pointer, pixel by pixel in loops the compiler can vectorise.
    std::memset(out, 0, pixel_bytes * static_cast<std::size_t>(inside.first));
    // With 8-byte pixels, a width of 10 and columns 3 to 7 inside (7 not included), the first
    // memset clears bytes 0 to 23 and this one bytes 56 to 79. Both bounds must lie within 0 to
    // width, or a size would wrap to a huge one.
    std::memset(out + pixel_bytes * static_cast<std::size_t>(inside.last), 0,
                pixel_bytes * static_cast<std::size_t>(width - inside.last));
    // Has to come before row_bytes, since wy may be no row of the world.
    if (inside.last <= inside.first) return;
    const uint8_t *row = world.row_bytes(static_cast<A_long>(wy));
    // The world column of the first pixel copied: left = -3 with inside.first = 3 gives column 0.
    // The sum is taken signed, before the cast, because left may be negative.
    const std::size_t first = static_cast<std::size_t>(int64_t{left} + inside.first);
    const std::size_t count = static_cast<std::size_t>(inside.last - inside.first);
    uint8_t *o = out + pixel_bytes * static_cast<std::size_t>(inside.first);
    auto put16 = [](uint8_t *at, uint16_t v) {  // PNG's samples are big-endian
        at[0] = static_cast<uint8_t>(v >> 8);
        at[1] = static_cast<uint8_t>(v);
    };
    switch (world.depth()) {
        case Depth::k8: {
            const PF_Pixel *p = reinterpret_cast<const PF_Pixel *>(row) + first;
            for (std::size_t i = 0; i < count; ++i, o += 4) {
                o[0] = p[i].red, o[1] = p[i].green, o[2] = p[i].blue, o[3] = p[i].alpha;
            }
            break;
        }
        case Depth::k16: {
            const PF_Pixel16 *p = reinterpret_cast<const PF_Pixel16 *>(row) + first;
            for (std::size_t i = 0; i < count; ++i, o += 8) {
                put16(o, HostToPng16(p[i].red)), put16(o + 2, HostToPng16(p[i].green));
                put16(o + 4, HostToPng16(p[i].blue)), put16(o + 6, HostToPng16(p[i].alpha));
            }
            break;
        }
        case Depth::kFloat: {
            // PNG has no float samples, so these are written as 16-bit ones, 8 bytes a pixel.
            const PF_PixelFloat *p = reinterpret_cast<const PF_PixelFloat *>(row) + first;
            for (std::size_t i = 0; i < count; ++i, o += 8) {
                put16(o, FloatToPng16(p[i].red)), put16(o + 2, FloatToPng16(p[i].green));
                put16(o + 4, FloatToPng16(p[i].blue)), put16(o + 6, FloatToPng16(p[i].alpha));
            }
            break;
        }
    }
}

}  // namespace kevra
