// The image module's encoder settings that kevra checks before anything is
// read, and the conversions between straight and premultiplied colour; the
// library's side is in ImageFileLibrary.cpp, inside the media module.
#include "media/ImageFile.h"

#include <cmath>

namespace kevra {

const std::vector<std::string> &ExrCompressions() {
    static const std::vector<std::string> names = {"none",  "rle", "zips", "zip",  "piz",
                                                   "pxr24", "b44", "b44a", "dwaa", "dwab"};
    return names;
}

const std::vector<int> &DpxBits() {
    static const std::vector<int> bits = {8, 10, 12, 16};
    return bits;
}

void UnpremultiplyFloats(std::vector<float> &rgba) {
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const float a = rgba[i + 3];
        if (!(a > 0.0f) || a == 1.0f || !std::isfinite(a)) continue;
        for (std::size_t c = 0; c < 3; ++c) {
            const float p = rgba[i + c];
            float s = p / a;
            // The quotient rounded may not multiply back to p: the float next
            // to it does, so the round trip through a straight world is exact.
            if (s * a != p && std::isfinite(s)) {
                const float up = std::nextafter(s, INFINITY), down = std::nextafter(s, -INFINITY);
                if (up * a == p)
                    s = up;
                else if (down * a == p)
                    s = down;
            }
            rgba[i + c] = s;
        }
    }
}

void PremultiplyFloats(std::vector<float> &rgba) {
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const float a = rgba[i + 3];
        if (a == 1.0f) continue;
        // No alpha, no colour: a straight world cannot hold light without coverage.
        const float k = a > 0.0f ? a : 0.0f;
        for (std::size_t c = 0; c < 3; ++c) rgba[i + c] = k > 0.0f ? rgba[i + c] * k : 0.0f;
    }
}

}  // namespace kevra
