// Float samples into integer ones, the one rounding every writer and world
// conversion of kevra uses.
#pragma once

#include <cmath>
#include <cstdint>

namespace kevra {

// A float sample (0 to 1) as an integer sample of `full` levels (255, 32768,
// 65535), rounded to the nearest; out-of-range and NaN values are clamped
// first, so the conversion to an integer is always defined.
inline uint16_t QuantizeSample(float v, float full) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return static_cast<uint16_t>(full);
    return static_cast<uint16_t>(std::lround(v * full));
}

}  // namespace kevra
