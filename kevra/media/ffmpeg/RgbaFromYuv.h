// Decoded planar YUV frames into planes of straight RGB and alpha (the
// layout of FFmpeg's GBRAP and GBRAP16) a band of rows at a time, giving the
// very samples swscale gives with kevra's flags (point sampling, accurate
// rounding, full chroma interpolation, bit-exact) and the frame's matrix
// and range. swscale makes two passes through a whole frame of its own;
// this is the same arithmetic, written out for the planar YUV formats
// decoders give at 8 to 12 bits with chroma halved or whole. Other formats
// stay with swscale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "media/VideoRows.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace kevra {

// swscale's YUV to RGB coefficients for a matrix (sws_getCoefficients'
// table) and range, at the default brightness, contrast and saturation.
struct YuvToRgbCoefficients {
    int32_t y_offset, y_coeff, v2r, v2g, u2g, u2b;
};
YuvToRgbCoefficients YuvToRgbFor(const int table[4], bool full_range);

class RgbaFromYuv {
public:
    // The conversion from frames of `format` and size into 8-bit planes
    // (GBRAP) for 8-bit formats and 16-bit ones (GBRAP16) for deeper; none
    // for other formats, and for odd sizes where chroma is halved.
    static std::optional<RgbaFromYuv> For(AVPixelFormat format, int width, int height, const int table[4],
                                          bool full_range);

    // Rows [y, y + count) of the frame into the planes G, B, R, A, row r of
    // each at planes[p] + r * row_step; alpha full where the format has none.
    void Convert(const AVFrame &frame, int y, int count, uint8_t *const planes[4], std::ptrdiff_t row_step) const;

    // Whether frames convert straight into the world: 8-bit formats into
    // 8-bit worlds, deeper ones into 16-bit worlds.
    bool Converts(const WorldPixels &world) const;
    // The same rows straight into the world's rows (of the frame's size),
    // the samples RowsToWorld makes of the planes; alpha full when `alpha`
    // is false.
    void ConvertToWorld(const AVFrame &frame, int y, int count, const WorldPixels &world, bool alpha) const;

private:
    RgbaFromYuv() = default;
    void SourceRows(const AVFrame &frame, int row, const uint8_t *in[4]) const;
    YuvToRgbCoefficients k_{};
    int depth_ = 8;
    int chroma_x_shift_ = 0, chroma_y_shift_ = 0;
    bool alpha_ = false;
};

}  // namespace kevra
