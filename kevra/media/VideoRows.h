// Frames of video on their way to and from the host's worlds, a band of
// rows at a time, so that a frame goes from the decoder's pixels into the
// input world and from the output world into the encoder's pixels with no
// full-frame image in between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace simhost {
class World;
}

namespace kevra {

// A band of rows of straight RGBA on its way between a video frame and the
// host's world, in whatever layout the conversion on the library's side
// is fastest and exact in: sample c (R, G, B, A) of pixel x in the band's
// row r is at sample[c] + r * row_step + x * pixel_step, 8 bits or 16
// (native-endian) wide, at 0..255 or 0..65535 (as an Image holds them).
struct FrameRows {
    int bits = 8;
    int width = 0;
    int y = 0;      // the frame's first row in the band
    int count = 0;  // rows in the band
    uint8_t *sample[4] = {};
    std::ptrdiff_t pixel_step = 0;
    std::ptrdiff_t row_step = 0;

    uint8_t *at(int c, int row, int x) const { return sample[c] + row * row_step + x * pixel_step; }
};
// Takes a converted band (reading), or fills one (writing).
using FrameRowsFunction = std::function<void(const FrameRows &)>;

// A host world's pixels as the video library converts straight into and
// out of them, with no band in between: packed ARGB (the host's PF_Pixel
// at 8 bits, 0..255, or PF_Pixel16 at 16 bits, 0..32768), row y at
// origin + y * row_bytes.
struct WorldPixels {
    uint8_t *origin = nullptr;
    std::ptrdiff_t row_bytes = 0;
    int width = 0;
    int height = 0;
    int bits = 8;  // 8 or 16
};
// The world's pixels; none for float worlds, which take the bands.
std::optional<WorldPixels> PixelsOf(simhost::World &world);

// The band into rows [y, y + count) of the world, converted as ToWorld
// converts an image (PixelConvert.h); with alpha false the band's alpha is
// taken as opaque.
void RowsToWorld(const FrameRows &rows, bool alpha, simhost::World &world);

// The band filled from the world's rectangle whose top-left corner is
// (left, top), rows [y, y + count) of it, as FromWorld converts it: 8-bit
// samples from an 8-bit world, 16-bit ones from the others (rows.bits says
// which the band holds), transparent black outside the world.
void WorldToRows(const simhost::World &world, int left, int top, const FrameRows &rows);

}  // namespace kevra
