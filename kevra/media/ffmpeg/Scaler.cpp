/*
 * Holds a single swscale context and replaces it when a call asks for a different setup, which
 * frees the one returned before, so callers must not keep the pointer across such calls.
 */
#include "media/ffmpeg/Scaler.h"

namespace kevra {

SwsContext *CachedScaler::For(const ScalerSetup &setup) {
    if (sws_ != nullptr && setup == setup_) return sws_;
    sws_freeContext(sws_);
    sws_ = sws_getContext(setup.width, setup.height, setup.from, setup.width, setup.height, setup.to,
                          SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_BITEXACT, nullptr, nullptr, nullptr);
    // setup_ still names the previous setup here, but the null sws_ makes the next call try again.
    if (sws_ == nullptr) return nullptr;
    setup_ = setup;
    int *inv, *table, src_range, dst_range, brightness, contrast, saturation;
    // The current details are read first so that brightness, contrast and saturation go back
    // unchanged.
    if (setup.set_colorspace && sws_getColorspaceDetails(sws_, &inv, &src_range, &table, &dst_range, &brightness,
                                                         &contrast, &saturation) >= 0) {
        const int *coefficients = sws_getCoefficients(setup.colorspace);
        sws_setColorspaceDetails(sws_, coefficients, setup.src_full_range, coefficients, setup.dst_full_range,
                                 brightness, contrast, saturation);
    }
    return sws_;
}

}  // namespace kevra
