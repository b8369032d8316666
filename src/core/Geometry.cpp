/*
 * Does the arithmetic of the lean in doubles and hands back integers or plain structs.
 * NormalizeShear's s and MakeScaleInfo's factors meet in BufferShear, whose result, with h, sizes
 * both the output and the sampling box. TruncToInt32 guards the double-to-integer steps, and
 * 64-bit sums keep saturated values from overflowing before the final clamp.
 */
#include "core/Geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

static_assert(std::numeric_limits<double>::is_iec559 && std::numeric_limits<float>::is_iec559,
              "the geometry relies on IEEE arithmetic (infinities for zero denominators)");

int32_t TruncToInt32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

namespace {

int32_t SaturateToInt32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

ShearSetup NormalizeShear(double shear_percent, double height_percent, bool stretching, TrigFunction asin_fn,
                          TrigFunction cos_fn) {
    ShearSetup setup{shear_percent * 0.01, height_percent * 0.01, false};
    if (stretching) return setup;

    // Fold s into [-1, 1) with k the number of whole periods of 2.
    int64_t k = TruncToInt32((setup.s + 1.0) * 0.5);
    double r = (setup.s + 1.0) - 2.0 * static_cast<double>(k);
    // Truncation rounds a negative quotient up, so k is one too high: s = -1.5 gives k = 0 and r =
    // -0.5, corrected to k = -1 and r = 1.5.
    if (r < 0.0) {
        r += 2.0;
        k -= 1;
    }
    setup.s = r - 1.0;
    if ((k & 1) != 0) {
        setup.s = -setup.s;
        setup.h = -setup.h;
    }
    // Besides s = +1 or -1, this catches amounts so large that k saturated and r stayed outside
    // [0, 2).
    if (std::fabs(setup.s) >= 1.0) {
        setup.collapsed = true;
        return setup;
    }
    setup.h = setup.h * cos_fn(asin_fn(setup.s));
    return setup;
}

ScaleInfo MakeScaleInfo(int32_t par_num, uint32_t par_den, int32_t dsx_num, uint32_t dsx_den, int32_t dsy_num,
                        uint32_t dsy_den) {
    const double sx = ((static_cast<double>(par_den) / static_cast<double>(par_num)) * static_cast<double>(dsx_num)) /
                      static_cast<double>(dsx_den);
    const double sy = static_cast<double>(dsy_num) / static_cast<double>(dsy_den);
    return {sx, sy};
}

OutputExtent ComputeOutputExtent(int32_t width, int32_t height, double floor_y, double h, double shear) {
    int64_t out_height;
    int64_t top;
    if (h == 1.0) {
        out_height = height;
        top = 0;
    } else {
        const double y0 = (0.0 - floor_y) * h + floor_y;
        const double y1 = (static_cast<double>(height) - floor_y) * h + floor_y;
        top = TruncToInt32(std::min(y0, y1) - 1.0);
        const int64_t bottom = TruncToInt32(std::max(y0, y1) + 1.0);
        out_height = bottom - top;
        // With h = 0 and the floor at 50, top is 49 and bottom 51, so the band becomes 6 rows
        // starting at 47.
        if (out_height < 4) {
            // Keep a few rows around a (nearly) collapsed layer, two above and two below.
            top -= 2;
            out_height = bottom - top + 2;
        }
        out_height = std::min<int64_t>(out_height, kMaxOutputSide);
    }

    const double a = floor_y * shear;                                  // shift of row 0
    const double b = (floor_y - static_cast<double>(height)) * shear;  // shift of row H
    // For row shifts of 25 and -25, lo is -26 and hi 25: the width grows by 52 and the layer
    // starts at column 26.
    const int64_t lo = int64_t{TruncToInt32(std::min(a, b))} - 1;
    const int64_t hi = TruncToInt32(std::max(a, b));
    const int64_t out_width = std::min<int64_t>(hi - lo + width + 1, kMaxOutputSide);

    return {SaturateToInt32(out_width), SaturateToInt32(out_height), SaturateToInt32(-lo), SaturateToInt32(-top)};
}

SamplingBox ComputeSamplingBox(double h, double shear) {
    // Written so that a NaN factor picks the cap rather than poisoning the box.
    const double inv = 1.0 / std::fabs(h);
    const double r = inv < 100.0 ? inv : 100.0;
    const double columns = 2.0 * std::fabs(shear) * r + 1.0;
    const double x_span = columns < 100.0 ? columns : 100.0;
    const int32_t y_radius = TruncToInt32(r * 32768.0);
    const int32_t x_radius = TruncToInt32(x_span * 32768.0);
    // The product of two radii can pass 32 bits; with both spans capped at 100, the area is at
    // most 655360000, which fits.
    const int64_t area = ((int64_t{x_radius} * y_radius) >> 16) * 4;
    return {x_radius, y_radius, static_cast<int32_t>(area)};
}
