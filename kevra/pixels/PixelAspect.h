// A pixel's width over its height, as files state it and the host hands it
// to the effect. A frame's ColorDescription holds it as PNG's pHYs does:
// pixels per unit across and down, so that the aspect is down over across.
#pragma once

#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>

#include "pixels/Image.h"

namespace kevra {

struct PixelAspect {
    int64_t num = 1;
    int64_t den = 1;
    double value() const { return static_cast<double>(num) / static_cast<double>(den); }
};

// The aspect the description states; none when it states no pixel size or
// a degenerate one.
inline std::optional<PixelAspect> PixelAspectOf(const ColorDescription &color) {
    if (!color.has_pixel_size || color.pixels_per_unit_x == 0 || color.pixels_per_unit_y == 0) return std::nullopt;
    const int64_t num = color.pixels_per_unit_y, den = color.pixels_per_unit_x;
    const int64_t g = std::gcd(num, den);
    return PixelAspect{num / g, den / g};
}

// The simplest fraction close to a stated float (EXR's pixelAspectRatio):
// the last convergent of its continued fraction with a denominator up to
// 10000 (2 as 2/1, 0.9 as 9/10, 1.33333 as 4/3 and 0.888889 as 8/9, not
// 13333/10000 and 8889/10000 as rounding to four places gave videos).
inline std::optional<PixelAspect> PixelAspectNear(double value) {
    if (!(value > 1e-4) || !(value < 1e4)) return std::nullopt;
    constexpr int64_t kMaxDen = 10000;
    int64_t num = 1, den = 0, prev_num = 0, prev_den = 1;
    double rest = value;
    for (int term = 0; term < 32; ++term) {
        const double whole = std::floor(rest);
        const auto a = static_cast<int64_t>(whole);
        if (a * den + prev_den > kMaxDen) break;
        const int64_t next_num = a * num + prev_num, next_den = a * den + prev_den;
        prev_num = num;
        prev_den = den;
        num = next_num;
        den = next_den;
        // Within a float's precision of the value: what follows is its rounding.
        if (std::fabs(value - static_cast<double>(num) / static_cast<double>(den)) <= value * 1e-7) break;
        rest = 1.0 / (rest - whole);
    }
    if (den == 0 || num == 0) return std::nullopt;
    return PixelAspect{num, den};
}

// States the aspect in the description, as a ratio without a unit.
inline void SetPixelAspect(ColorDescription *color, const PixelAspect &aspect) {
    color->has_pixel_size = true;
    color->pixels_per_unit_x = static_cast<uint32_t>(aspect.den);
    color->pixels_per_unit_y = static_cast<uint32_t>(aspect.num);
    color->pixel_unit = 0;
}

}  // namespace kevra
