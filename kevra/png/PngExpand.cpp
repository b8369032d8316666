/*
 * Turns one unfiltered PNG row into RGBA, choosing a loop by colour type and depth. ExpandToRgba
 * picks the loop, and each one walks the row once from left to right, writing 4 bytes a pixel for
 * 8-bit samples and 8 for 16-bit ones. Nothing is kept between calls: the expansion is only read,
 * so rows can be done in any order. The input and output must not overlap, since the wider output
 * would overwrite pixels not yet read.
 */
#include "png/PngExpand.h"

#include <cstring>

namespace kevra {
namespace {

using u8 = std::uint8_t;

// An 8-bit file's key compares its low byte, as libpng compares it.
u8 Low(std::uint16_t v) { return static_cast<u8>(v & 0xff); }

void Grey8(const PngExpansion &e, const u8 *in, std::size_t width, u8 *out) {
    if (!e.keyed) {
        for (std::size_t x = 0; x < width; ++x) {
            const u8 g = in[x];
            out[4 * x] = g, out[4 * x + 1] = g, out[4 * x + 2] = g, out[4 * x + 3] = 0xff;
        }
        return;
    }
    // Only the low byte counts, so a key of 0x0180 clears grey 0x80.
    const u8 key = Low(e.key[0]);
    for (std::size_t x = 0; x < width; ++x) {
        const u8 g = in[x];
        out[4 * x] = g, out[4 * x + 1] = g, out[4 * x + 2] = g, out[4 * x + 3] = g == key ? 0 : 0xff;
    }
}

void Grey16(const PngExpansion &e, const u8 *in, std::size_t width, u8 *out) {
    for (std::size_t x = 0; x < width; ++x) {
        const u8 hi = in[2 * x], lo = in[2 * x + 1];
        // Both bytes take part in the match: 0x12 then 0x34 is compared as 0x1234, and 0x1235
        // stays opaque.
        const bool clear = e.keyed && (hi << 8 | lo) == e.key[0];
        u8 *p = out + 8 * x;
        p[0] = hi, p[1] = lo, p[2] = hi, p[3] = lo, p[4] = hi, p[5] = lo;
        p[6] = clear ? 0 : 0xff, p[7] = clear ? 0 : 0xff;
    }
}

void GreyAlpha8(const u8 *in, std::size_t width, u8 *out) {
    for (std::size_t x = 0; x < width; ++x) {
        const u8 g = in[2 * x];
        out[4 * x] = g, out[4 * x + 1] = g, out[4 * x + 2] = g, out[4 * x + 3] = in[2 * x + 1];
    }
}

void GreyAlpha16(const u8 *in, std::size_t width, u8 *out) {
    for (std::size_t x = 0; x < width; ++x) {
        const u8 *s = in + 4 * x;
        u8 *p = out + 8 * x;
        p[0] = s[0], p[1] = s[1], p[2] = s[0], p[3] = s[1], p[4] = s[0], p[5] = s[1], p[6] = s[2], p[7] = s[3];
    }
}

void Rgb8(const PngExpansion &e, const u8 *in, std::size_t width, u8 *out) {
    if (!e.keyed) {
        for (std::size_t x = 0; x < width; ++x) {
            out[4 * x] = in[3 * x], out[4 * x + 1] = in[3 * x + 1], out[4 * x + 2] = in[3 * x + 2];
            out[4 * x + 3] = 0xff;
        }
        return;
    }
    const u8 r = Low(e.key[0]), g = Low(e.key[1]), b = Low(e.key[2]);
    for (std::size_t x = 0; x < width; ++x) {
        const u8 *s = in + 3 * x;
        out[4 * x] = s[0], out[4 * x + 1] = s[1], out[4 * x + 2] = s[2];
        out[4 * x + 3] = s[0] == r && s[1] == g && s[2] == b ? 0 : 0xff;
    }
}

void Rgb16(const PngExpansion &e, const u8 *in, std::size_t width, u8 *out) {
    for (std::size_t x = 0; x < width; ++x) {
        const u8 *s = in + 6 * x;
        u8 *p = out + 8 * x;
        std::memcpy(p, s, 6);
        // All three samples must equal the key at full 16 bits; one differing low byte leaves the
        // pixel opaque.
        const bool clear = e.keyed && (s[0] << 8 | s[1]) == e.key[0] && (s[2] << 8 | s[3]) == e.key[1] &&
                           (s[4] << 8 | s[5]) == e.key[2];
        p[6] = clear ? 0 : 0xff, p[7] = clear ? 0 : 0xff;
    }
}

// Alpha comes with the table entry, so the key is not consulted. A byte index cannot pass the 256
// entries, so no range check is needed.
void Palette(const PngExpansion &e, const u8 *in, std::size_t width, u8 *out) {
    for (std::size_t x = 0; x < width; ++x) std::memcpy(out + 4 * x, e.palette[in[x]], 4);
}

}  // namespace

unsigned PngExpansion::pixel_bytes() const {
    // Grey and palette both fall to one channel; 16-bit RGB gives 3 * 16 / 8 = 6 bytes.
    const unsigned channels = color_type == 2 ? 3 : color_type == 4 ? 2 : color_type == 6 ? 4 : 1;
    return channels * depth / 8;
}

void ExpandToRgba(const PngExpansion &e, const u8 *stored, std::size_t width, u8 *rgba) {
    const bool deep = e.depth == 16;
    switch (e.color_type) {
        case 0: deep ? Grey16(e, stored, width, rgba) : Grey8(e, stored, width, rgba); return;
        case 2: deep ? Rgb16(e, stored, width, rgba) : Rgb8(e, stored, width, rgba); return;
        case 3: Palette(e, stored, width, rgba); return;
        case 4: deep ? GreyAlpha16(stored, width, rgba) : GreyAlpha8(stored, width, rgba); return;
        // RGBA rows already have the output's layout and are copied whole.
        default: std::memcpy(rgba, stored, width * (deep ? 8 : 4)); return;
    }
}

}  // namespace kevra
