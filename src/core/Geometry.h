// The shear geometry in plain numbers: folding the Kevra amount into a shear
// and a vertical factor, the shear in buffer pixels, the enlarged output, the
// sampling box and the per-pixel inverse mapping. No host types: frame setup
// and render both call these, and the tests call them directly.
#pragma once

#include <cstdint>
#include <limits>

// The lean of one frame: s is the shear (horizontal layer units per vertical
// unit, positive leans the part above the floor to the right), h the vertical
// factor about the floor (negative mirrors, 0 collapses).
struct ShearSetup {
    double s;
    double h;
    bool collapsed;
};

// Horizontal and vertical scale from layer units to buffer pixels (pixel
// aspect ratio and downsampling).
struct ScaleInfo {
    double sx;
    double sy;
};

// Size of the enlarged output and where the layer's origin lands in it.
struct OutputExtent {
    int32_t width;
    int32_t height;
    int32_t origin_h;
    int32_t origin_v;
};

// Half-sizes and area of the box sampled per output pixel, in 16.16.
struct SamplingBox {
    int32_t x_radius;
    int32_t y_radius;
    int32_t area;
};

struct FixedPoint {
    int32_t x;
    int32_t y;
};

using TrigFunction = double (*)(double);

// Largest output side the effect asks the host for.
constexpr int32_t kMaxOutputSide = 30000;

// Truncates toward zero into 32 bits; values beyond the range saturate and
// NaN gives 0, so that nonsense input stays defined.
int32_t TruncToInt32(double v);

// A per-frame double narrowed to the per-pixel float; magnitudes beyond the
// float range become infinities (as the hardware rounds) rather than being
// undefined.
inline float NarrowToFloat(double v) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (v > kMax) return std::numeric_limits<float>::infinity();
    if (v < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

// Truncates toward zero into a 16.16 value; a value outside the 32-bit range,
// or NaN, gives INT32_MIN (-32768.0), a position far outside any layer.
inline int32_t FloatToFixed(float v) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // The x86-64 truncating conversion gives exactly INT32_MIN for every
    // out-of-range input and NaN, so one instruction does the whole job on
    // the per-pixel path. It is written as the instruction itself: a C++
    // conversion would be undefined there, and compilers fold the intrinsic
    // of a constant with other (saturating) rules.
    int32_t r;
    __asm__("cvttss2si %1, %0" : "=r"(r) : "x"(v));
    return r;
#else
    if (!(v >= -2147483648.0f && v < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(v);
#endif
}

// Turns the Kevra and Height percentages into a shear and a vertical factor.
// With stretching off the shear is folded into one period of 2, flipping the
// layer on every odd period, and the height shrinks by cos(asin(s)) as if the
// layer were tilted about the floor; |s| >= 1 collapses it. asin_fn and
// cos_fn are the host's.
ShearSetup NormalizeShear(double shear_percent, double height_percent, bool stretching, TrigFunction asin_fn,
                          TrigFunction cos_fn);

// sx = ((par_den / par_num) * dsx_num) / dsx_den, sy = dsy_num / dsy_den.
ScaleInfo MakeScaleInfo(int32_t par_num, uint32_t par_den, int32_t dsx_num, uint32_t dsx_den, int32_t dsy_num,
                        uint32_t dsy_den);

// The shear in buffer pixels: (sx * s) / sy.
inline double BufferShear(double s, const ScaleInfo &scale) { return (scale.sx * s) / scale.sy; }

// The output a layer of width x height needs so that the whole leaning layer
// fits, each side capped at kMaxOutputSide.
OutputExtent ComputeOutputExtent(int32_t width, int32_t height, double floor_y, double h, double shear);

// The box for one frame: r = min(100, 1/|h|) input rows by
// min(100, 1 + 2|shear| r) input columns.
SamplingBox ComputeSamplingBox(double h, double shear);

// The input position (16.16) that output pixel (x, y) takes, with offsets
// from buffer to layer space and the per-frame factors shear/h and 1/h.
inline FixedPoint InverseSamplePosition(int32_t x, int32_t y, int32_t offset_x, int32_t offset_y, float floor_y,
                                        float shear_over_h, float inv_h) {
    // The integer sums are taken first, in 64 bits so that no offset a host
    // sends can overflow them.
    const float t = static_cast<float>(int64_t{y} + offset_y) - floor_y;
    const float px = static_cast<float>(int64_t{x} + offset_x) + t * shear_over_h;
    const float py = t * inv_h + floor_y;
    return {FloatToFixed(px * 65536.0f), FloatToFixed(py * 65536.0f)};
}

// The part of the inverse mapping that depends only on the output row: the
// row's input y, and its shift of x scaled to 16.16 units. Taken once per
// row, it gives exactly the positions InverseSamplePosition gives.
struct RowMapping {
    float shift_x16;  // t * shear_over_h, times 65536
    int32_t y;        // the input y (16.16)
};

inline RowMapping MapRow(int32_t y, int32_t offset_y, float floor_y, float shear_over_h, float inv_h) {
    const float t = static_cast<float>(int64_t{y} + offset_y) - floor_y;
    const float py = t * inv_h + floor_y;
    return {(t * shear_over_h) * 65536.0f, FloatToFixed(py * 65536.0f)};
}

// The input x (16.16) of output column x in a row. Scaling by 65536 is exact
// in floats, so (x' + s) * 65536 and x' * 65536 + s * 65536 round alike: the
// same value as InverseSamplePosition's wherever it lies in the 16.16 range,
// and INT32_MIN beyond it as there.
inline int32_t MapColumn(int32_t x, int32_t offset_x, const RowMapping &row) {
    return FloatToFixed(static_cast<float>((int64_t{x} + offset_x) * 65536) + row.shift_x16);
}

// The same with the offset given as offset_x * 65536 (x * 65536 + that is
// (x + offset_x) * 65536: no rounding happens before the conversion).
inline int32_t MapColumn16(int32_t x, int64_t offset_x16, const RowMapping &row) {
    return FloatToFixed(static_cast<float>(int64_t{x} * 65536 + offset_x16) + row.shift_x16);
}
