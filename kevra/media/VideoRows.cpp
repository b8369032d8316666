/*
 * Copies bands of RGBA samples into a host world and back, converting between the band's 8 or 16
 * bits and the world's 8-bit, 16-bit or float ARGB pixels. RowsToWorld and WorldToRows go through
 * ByDepth, which turns the depths known at run time into template arguments; ToWorldBand and
 * FromWorldBand then pick a loop for the band's pixel step. The loops convert one pixel at a time
 * with PutPixel and GetPixel. Writing into a world expects the band to fit, while reading from one
 * fills whatever lies outside with zeros. PixelsOf instead exposes the world's own memory for
 * direct conversion.
 */
#include "media/VideoRows.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "pixels/PixelConvert.h"
#include "simhost/World.h"

namespace kevra {
namespace {

using simhost::Depth;

// The band's sample as it stands: 8 or 16 bits.
template <typename T>
uint16_t Load(const uint8_t *p) {
    if constexpr (sizeof(T) == 1) {
        return *p;
    } else {
        uint16_t v;
        // Copied rather than read through a uint16_t pointer, which would need the address to be
        // aligned.
        std::memcpy(&v, p, sizeof v);
        return v;
    }
}
template <typename T>
void Store(uint8_t *p, uint16_t v) {
    if constexpr (sizeof(T) == 1) {
        *p = static_cast<uint8_t>(v);
    } else {
        std::memcpy(p, &v, sizeof v);
    }
}

// One world pixel from samples of the band's width, as ToWorld converts an
// image's samples.
template <typename T, Depth D>
void PutPixel(uint8_t *out, uint16_t r, uint16_t g, uint16_t b, uint16_t a) {
    constexpr bool deep = sizeof(T) == 2;
    if constexpr (D == Depth::k8) {
        auto s = [](uint16_t v) { return static_cast<A_u_char>(deep ? Png16To8(v) : v); };
        // The band's order is R, G, B, A, but the host's pixel begins with alpha.
        const PF_Pixel p{s(a), s(r), s(g), s(b)};
        std::memcpy(out, &p, sizeof p);
    } else if constexpr (D == Depth::k16) {
        // The host's 16-bit full scale is 32768, not 65535, so samples of either width need
        // converting and can't just be copied.
        auto s = [](uint16_t v) { return deep ? PngToHost16(v) : Png8ToHost16(v); };
        const PF_Pixel16 p{s(a), s(r), s(g), s(b)};
        std::memcpy(out, &p, sizeof p);
    } else {
        // Dividing by the full scale of the band's width maps 255 or 65535 to exactly 1.0.
        constexpr float full = deep ? 65535.0f : 255.0f;
        const PF_PixelFloat p{a / full, r / full, g / full, b / full};
        std::memcpy(out, &p, sizeof p);
    }
}

// kStep: the band's pixel step when known at compile time (planar or
// packed bands, which then vectorize), else 0.
template <typename T, Depth D, std::ptrdiff_t kStep>
void BandToWorld(const FrameRows &rows, bool alpha, simhost::World &world) {
    // Full scale for the band's width, before PutPixel converts it, so that it comes out opaque at
    // every world depth.
    constexpr uint16_t opaque = sizeof(T) == 2 ? 65535 : 255;
    constexpr std::size_t pixel_bytes = D == Depth::k8    ? sizeof(PF_Pixel)
                                        : D == Depth::k16 ? sizeof(PF_Pixel16)
                                                          : sizeof(PF_PixelFloat);
    for (int r = 0; r < rows.count; ++r) {
        // The band's row r is the frame's row y + r. Nothing is clipped here, so these rows and
        // the band's width must lie within the world.
        uint8_t *out = world.row_bytes(rows.y + r);
        const uint8_t *s[4];
        for (int c = 0; c < 4; ++c) s[c] = rows.at(c, r, 0);
        const std::ptrdiff_t step = kStep != 0 ? kStep : rows.pixel_step;
        for (int x = 0; x < rows.width; ++x, out += pixel_bytes) {
            const std::ptrdiff_t o = x * step;
            // Without alpha the fourth sample is never loaded, so its contents don't matter.
            PutPixel<T, D>(out, Load<T>(s[0] + o), Load<T>(s[1] + o), Load<T>(s[2] + o),
                           alpha ? Load<T>(s[3] + o) : opaque);
        }
    }
}

// Samples of the band's width from one world pixel, as FromWorld converts it.
template <typename T, Depth D>
void GetPixel(const uint8_t *in, uint16_t out[4]) {
    // The world's depth alone sets the range of the result: 0..255 from an 8-bit world, 16-bit
    // samples from the others. WorldToRows makes sure that the band's width agrees.
    if constexpr (D == Depth::k8) {
        PF_Pixel p;
        std::memcpy(&p, in, sizeof p);
        out[0] = p.red, out[1] = p.green, out[2] = p.blue, out[3] = p.alpha;
    } else if constexpr (D == Depth::k16) {
        PF_Pixel16 p;
        std::memcpy(&p, in, sizeof p);
        out[0] = HostToPng16(p.red), out[1] = HostToPng16(p.green), out[2] = HostToPng16(p.blue);
        out[3] = HostToPng16(p.alpha);
    } else {
        PF_PixelFloat p;
        std::memcpy(&p, in, sizeof p);
        out[0] = FloatToPng16(p.red), out[1] = FloatToPng16(p.green), out[2] = FloatToPng16(p.blue);
        out[3] = FloatToPng16(p.alpha);
    }
}

template <typename T, Depth D, std::ptrdiff_t kStep>
void WorldToBand(const simhost::World &world, int left, int top, const FrameRows &rows) {
    constexpr std::size_t pixel_bytes = D == Depth::k8    ? sizeof(PF_Pixel)
                                        : D == Depth::k16 ? sizeof(PF_Pixel16)
                                                          : sizeof(PF_PixelFloat);
    // Counted in the band's columns, not the world's: with left at -10, a first of 10 starts
    // reading at world column 0.
    const ColumnSpan inside = ColumnsInside(world, left, rows.width);
    const std::ptrdiff_t step = kStep != 0 ? kStep : rows.pixel_step;
    for (int r = 0; r < rows.count; ++r) {
        uint8_t *s[4];
        for (int c = 0; c < 4; ++c) s[c] = rows.at(c, r, 0);
        // Summed in 64 bits, so a far-off top can't overflow before it is compared with the
        // height.
        const int64_t wy = int64_t{top} + rows.y + r;
        const bool row_inside = wy >= 0 && wy < world.height();
        // For a row outside the world both ends are set to the band's width: the first clear then
        // covers the whole row and nothing is read.
        const int first = row_inside ? inside.first : rows.width, last = row_inside ? inside.last : rows.width;
        auto clear = [&](int from, int to) {
            for (int x = from; x < to; ++x) {
                for (int c = 0; c < 4; ++c) Store<T>(s[c] + x * step, 0);
            }
        };
        clear(0, first);
        if (first < last) {
            // Asked for only once the row and at least one column are known to be inside.
            const uint8_t *in =
                world.row_bytes(static_cast<A_long>(wy)) + (int64_t{left} + first) * static_cast<int64_t>(pixel_bytes);
            for (int x = first; x < last; ++x, in += pixel_bytes) {
                uint16_t v[4];
                GetPixel<T, D>(in, v);
                const std::ptrdiff_t o = x * step;
                for (int c = 0; c < 4; ++c) Store<T>(s[c] + o, v[c]);
            }
        }
        // Starting at the larger end keeps an empty span right: whatever the first clear left is
        // cleared here, and no column is missed.
        clear(std::max(first, last), rows.width);
    }
}

// Each branch names a different instantiation, six in all. F is a struct with a static Run because
// a function template can't be passed as a template argument. Bits other than 16 are handled as 8.
template <template <typename, Depth> class F, typename... Args>
void ByDepth(int bits, Depth depth, Args &&...args) {
    const bool deep = bits == 16;
    switch (depth) {
        case Depth::k8: deep ? F<uint16_t, Depth::k8>::Run(args...) : F<uint8_t, Depth::k8>::Run(args...); break;
        case Depth::k16: deep ? F<uint16_t, Depth::k16>::Run(args...) : F<uint8_t, Depth::k16>::Run(args...); break;
        case Depth::kFloat:
            deep ? F<uint16_t, Depth::kFloat>::Run(args...) : F<uint8_t, Depth::kFloat>::Run(args...);
            break;
    }
}
template <typename T, Depth D>
struct ToWorldBand {
    static void Run(const FrameRows &rows, bool alpha, simhost::World &world) {
        // A step of one sample means planar, four samples packed: 2 and 8 bytes for a 16-bit band.
        // Other steps take the loop that reads the step at run time.
        if (rows.pixel_step == sizeof(T))
            BandToWorld<T, D, sizeof(T)>(rows, alpha, world);
        else if (rows.pixel_step == 4 * sizeof(T))
            BandToWorld<T, D, 4 * sizeof(T)>(rows, alpha, world);
        else
            BandToWorld<T, D, 0>(rows, alpha, world);
    }
};
template <typename T, Depth D>
struct FromWorldBand {
    static void Run(const simhost::World &world, int left, int top, const FrameRows &rows) {
        if (rows.pixel_step == sizeof(T))
            WorldToBand<T, D, sizeof(T)>(world, left, top, rows);
        else if (rows.pixel_step == 4 * sizeof(T))
            WorldToBand<T, D, 4 * sizeof(T)>(world, left, top, rows);
        else
            WorldToBand<T, D, 0>(world, left, top, rows);
    }
};

}  // namespace

std::optional<WorldPixels> PixelsOf(simhost::World &world) {
    if (world.depth() == Depth::kFloat) return std::nullopt;
    WorldPixels pixels;
    pixels.width = world.width();
    pixels.height = world.height();
    pixels.bits = world.depth() == Depth::k8 ? 8 : 16;
    // An empty world has no row 0 to ask for, so the origin stays null. Otherwise it points into
    // the world's own memory, which the world must outlive.
    if (pixels.height > 0) pixels.origin = world.row_bytes(0);
    pixels.row_bytes = world.def()->rowbytes;
    return pixels;
}

// Either band width goes into any world depth, so unlike WorldToRows there is no depth to check.
void RowsToWorld(const FrameRows &rows, bool alpha, simhost::World &world) {
    ByDepth<ToWorldBand>(rows.bits, world.depth(), rows, alpha, world);
}

void WorldToRows(const simhost::World &world, int left, int top, const FrameRows &rows) {
    // Store would cut 16-bit samples down to their low byte in an 8-bit band, turning 256 into 0,
    // so a mismatch is refused before anything is written.
    if (rows.bits != (world.depth() == Depth::k8 ? 8 : 16))
        throw std::logic_error("band of the wrong depth for the world");
    ByDepth<FromWorldBand>(rows.bits, world.depth(), world, left, top, rows);
}

}  // namespace kevra
