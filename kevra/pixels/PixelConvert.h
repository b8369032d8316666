// Between PNG samples and the host's pixel worlds. The host's 16-bit full
// scale is 32768 and a PNG's is 65535; both directions round to nearest, so
// host -> PNG -> host gives back every one of the host's 32769 levels (the
// other way round cannot be exact: 65536 PNG values share 32769 levels).
// Pixels stay straight (not premultiplied) on both sides.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "pixels/Image.h"
#include "pixels/Quantize.h"
#include "simhost/World.h"

namespace kevra {

// The 16-bit scale (p * 32768 + 32767) / 65535, rounded down, which for
// every 16-bit p is (p + 1) / 2 (PixelConvert.cpp checks all of them): a
// shift that the row loops vectorise, where the division kept them scalar.
constexpr uint16_t PngToHost16(uint16_t p) { return static_cast<uint16_t>((uint32_t{p} + 1) >> 1); }
constexpr uint16_t HostToPng16(uint16_t v) {
    const uint32_t clamped = v > 32768 ? 32768 : v;
    return static_cast<uint16_t>((clamped * 65535 + 16384) / 32768);
}
constexpr uint16_t Png8ToHost16(uint16_t p) { return static_cast<uint16_t>((uint32_t{p} * 32768 + 127) / 255); }
constexpr uint16_t Png16To8(uint16_t p) { return static_cast<uint16_t>((uint32_t{p} * 255 + 32767) / 65535); }
// A float sample as a 16-bit PNG sample; out-of-range and NaN values are
// clamped first, so the conversion to an integer is always defined.
inline uint16_t FloatToPng16(float v) { return QuantizeSample(v, 65535.0f); }

// The image as a world of the given depth.
simhost::World ToWorld(const Image &image, simhost::Depth depth);

// The rectangle of the world whose top-left corner is (left, top), as an
// image: 8 bits for an 8-bit world, else 16. Pixels outside the world are
// transparent black.
// The columns [first, last) of a row of `width` pixels starting at the
// world's column `left` that lie inside the world; empty when none does.
struct ColumnSpan {
    int first = 0;
    int last = 0;
};
inline ColumnSpan ColumnsInside(const simhost::World &world, int left, int width) {
    const int64_t first = std::max<int64_t>(0, -int64_t{left});
    const int64_t last = std::min<int64_t>(width, int64_t{world.width()} - left);
    if (last <= first) return {};
    return {static_cast<int>(first), static_cast<int>(last)};
}

Image FromWorld(const simhost::World &world, int left, int top, int width, int height);

// A PNG row of RGBA (8-bit samples, or 16-bit big-endian ones) as row y of
// the world, converted as ToWorld converts an image's row.
void PngRowToWorld(const uint8_t *row, int bits, simhost::World &world, A_long y);

// Row y of that rectangle as a PNG file stores it, RGBA: 8-bit samples for
// an 8-bit world, else 16-bit big-endian ones, converted as FromWorld does.
// out takes width * 4 (8-bit) or width * 8 bytes.
void WorldRowToPng(const simhost::World &world, int left, int top, int width, int y, uint8_t *out);

}  // namespace kevra
