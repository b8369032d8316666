// swscale contexts kept from frame to frame: the reader's and the writer's
// conversions between FFmpeg's frames and kevra's RGBA bands.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace kevra {

// One conversion at one frame size, in and out the same size.
struct ScalerSetup {
    int width = 0, height = 0;
    AVPixelFormat from = AV_PIX_FMT_NONE, to = AV_PIX_FMT_NONE;
    // With set_colorspace, the YUV matrix (SWS_CS_*) and ranges (1: full)
    // the context converts with; without, swscale's own.
    bool set_colorspace = false;
    int colorspace = SWS_CS_DEFAULT, src_full_range = 0, dst_full_range = 0;
    bool operator==(const ScalerSetup &) const = default;
};

// A context made once for each setup and kept while the setup stays the
// same (a context is made in milliseconds, a frame converted in less). Point
// sampling, accurate rounding and bit-exact output, so that the samples are
// those of FFmpeg's reference code on every machine. One per thread: a
// context is not shared.
class CachedScaler {
public:
    CachedScaler() = default;
    CachedScaler(const CachedScaler &) = delete;
    CachedScaler &operator=(const CachedScaler &) = delete;
    ~CachedScaler() { sws_freeContext(sws_); }

    // The context for `setup`; nullptr when swscale cannot convert it.
    SwsContext *For(const ScalerSetup &setup);

private:
    SwsContext *sws_ = nullptr;
    ScalerSetup setup_;
};

}  // namespace kevra
