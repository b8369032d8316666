// Bands of straight RGBA into an encoder's planar YUV frame in one pass,
// giving the very samples swscale gives from packed RGBA (RGBA64 for 16-bit
// bands) with kevra's flags: point sampling, accurate rounding, bit-exact,
// full-range RGB into limited-range YUV. swscale reads packed 16-bit RGBA
// through a pixel-format lookup for every sample and makes two passes of
// its own; this is the same arithmetic, written out for the formats the
// encoders kevra offers take. Other formats stay with swscale.
#pragma once

#include <cstdint>
#include <optional>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "media/VideoRows.h"

namespace kevra {

// swscale's RGB to YUV coefficients (15 fractional bits) for a matrix given
// as sws_getCoefficients gives it, into limited range.
struct RgbToYuvCoefficients {
    int32_t ry, gy, by, ru, gu, bu, rv, gv, bv;
};
RgbToYuvCoefficients RgbToYuvFor(const int table[4]);

class YuvFromRgba {
public:
    // The conversion from bands of `band_bits` (8 or 16) into `format` with
    // the matrix (sws_getCoefficients' table); none for the formats whose
    // arithmetic in swscale is not written out here.
    static std::optional<YuvFromRgba> For(AVPixelFormat format, int band_bits, const int table[4]);

    // The band's rows of the frame, packed RGBA (pixel_step 4 samples),
    // composited over `background` (samples at the band's bits) first, in
    // the band, when it is given. Bands start on an even row and hold an even number of
    // rows, but for the last, when chroma is subsampled vertically.
    void Convert(const FrameRows &band, const uint32_t *background, AVFrame *frame) const;

    // Whether it takes a world's pixels straight: 8-bit worlds for 8-bit
    // bands, 16-bit ones for 16-bit bands.
    bool Converts(const WorldPixels &world) const;
    // Rows [y, y + count) of the frame from the world's rectangle of `width`
    // columns whose top-left corner is (left, top), transparent black
    // outside the world: the samples Convert gives of WorldToRows' bands,
    // through a row of the thread's own, the world left as it is.
    void ConvertWorld(const WorldPixels &world, int left, int top, int width, int y, int count,
                      const uint32_t *background, AVFrame *frame) const;

private:
    YuvFromRgba() = default;
    RgbToYuvCoefficients k_{};
    int band_bits_ = 8;
    int out_bits_ = 8;
    int chroma_x_shift_ = 0, chroma_y_shift_ = 0;
    bool alpha_ = false;
};

}  // namespace kevra
