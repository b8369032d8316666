// Box-filtered area sampling and the three sampling callbacks built on it.
#include "Sampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Callbacks.h"
#include "HostInternals.h"

namespace simhost {
namespace {

// The pixels of one axis that the box touches, inside [0, size).
struct AxisSpan {
    A_long first = 0, last = -1;  // empty when last < first
    double lo = 0, hi = 0;        // the box's edges on this axis
    bool point = false;           // zero half-size: one pixel with weight 1
    double length = 1;            // the box's full length on this axis

    double Weight(A_long i) const {
        if (point) return 1.0;
        const double w = std::min(hi, i + 0.5) - std::max(lo, i - 0.5);
        return w > 0 ? w : 0.0;
    }
};

// The pixel index containing coordinate c, clamped to [-1, size] so that
// far-away positions stay representable; pixel i covers [i - 1/2, i + 1/2).
A_long PixelAt(double c, A_long size) {
    const double i = std::floor(c + 0.5);
    if (i < -1) return -1;
    if (i > size) return size;
    return static_cast<A_long>(i);
}

AxisSpan SpanOf(PF_Fixed centre, PF_Fixed radius, A_long size) {
    AxisSpan span;
    const double c = centre / 65536.0;
    const double r = std::fabs(radius / 65536.0);
    if (r == 0) {
        span.point = true;
        span.first = span.last = PixelAt(c, size);
    } else {
        span.lo = c - r;
        span.hi = c + r;
        span.length = 2 * r;
        span.first = PixelAt(span.lo, size);
        span.last = PixelAt(span.hi, size);
    }
    span.first = std::max<A_long>(span.first, 0);
    span.last = std::min<A_long>(span.last, size - 1);
    return span;
}

template <typename Pixel>
BoxAverage SumBox(const World &src, const AxisSpan &xs, const AxisSpan &ys) {
    BoxAverage sum{0, 0, 0, 0};
    for (A_long j = ys.first; j <= ys.last; ++j) {
        const double wy = ys.Weight(j);
        if (wy == 0) continue;
        const Pixel *row = reinterpret_cast<const Pixel *>(src.row_bytes(j));
        BoxAverage line{0, 0, 0, 0};
        for (A_long i = xs.first; i <= xs.last; ++i) {
            const double wx = xs.Weight(i);
            const Pixel &p = row[i];
            line.alpha += wx * p.alpha;
            line.red += wx * p.red;
            line.green += wx * p.green;
            line.blue += wx * p.blue;
        }
        sum.alpha += wy * line.alpha;
        sum.red += wy * line.red;
        sum.green += wy * line.green;
        sum.blue += wy * line.blue;
    }
    return sum;
}

double FullScale(Depth depth) {
    switch (depth) {
        case Depth::k8: return 255.0;
        case Depth::k16: return 32768.0;
        case Depth::kFloat: return 1.0;
    }
    return 1.0;
}

// Rounds to nearest and clamps to [0, full]; not-a-number gives 0.
template <typename T>
T Quantize(double v, double full) {
    if (!(v > 0)) return 0;
    if (v >= full) return static_cast<T>(full);
    return static_cast<T>(std::floor(v + 0.5));
}

// Shared checks and the sample itself, converted from the source's units
// into those of the pixel asked for (an 8-bit sample of a 16-bit world is a
// rescaled value, never a read past the storage).
template <typename Pixel>
PF_Err SampleInto(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB *params, Pixel *dst,
                  Depth wanted) {
    auto *host = static_cast<Host::Internals *>(effect_ref);
    if (host != nullptr) host->CountAreaSample();
    if (host == nullptr || params == nullptr || dst == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    const World *src = World::FromDef(params->src);
    if (src == nullptr) return PF_Err_BAD_CALLBACK_PARAM;

    BoxAverage avg = SampleBox(*src, x, y, params->x_radius, params->y_radius);
    if (src->depth() != wanted) {
        const double scale = FullScale(wanted) / FullScale(src->depth());
        avg = BoxAverage{avg.alpha * scale, avg.red * scale, avg.green * scale, avg.blue * scale};
    }
    if constexpr (sizeof(Pixel) == sizeof(PF_PixelFloat)) {
        *dst = Pixel{static_cast<float>(avg.alpha), static_cast<float>(avg.red), static_cast<float>(avg.green),
                     static_cast<float>(avg.blue)};
    } else {
        using Channel = decltype(dst->alpha);
        const double full = FullScale(wanted);
        *dst = Pixel{Quantize<Channel>(avg.alpha, full), Quantize<Channel>(avg.red, full),
                     Quantize<Channel>(avg.green, full), Quantize<Channel>(avg.blue, full)};
    }
    return PF_Err_NONE;
}

}  // namespace

BoxAverage SampleBox(const World &src, PF_Fixed x, PF_Fixed y, PF_Fixed x_radius, PF_Fixed y_radius) {
    const AxisSpan xs = SpanOf(x, x_radius, src.width());
    const AxisSpan ys = SpanOf(y, y_radius, src.height());
    BoxAverage sum{0, 0, 0, 0};
    if (xs.last >= xs.first && ys.last >= ys.first) {
        switch (src.depth()) {
            case Depth::k8: sum = SumBox<PF_Pixel>(src, xs, ys); break;
            case Depth::k16: sum = SumBox<PF_Pixel16>(src, xs, ys); break;
            case Depth::kFloat: sum = SumBox<PF_PixelFloat>(src, xs, ys); break;
        }
    }
    const double area = xs.length * ys.length;
    return BoxAverage{sum.alpha / area, sum.red / area, sum.green / area, sum.blue / area};
}

PF_Err area_sample(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB *params, PF_Pixel *dst_pixel) {
    return SampleInto(effect_ref, x, y, params, dst_pixel, Depth::k8);
}

PF_Err area_sample16(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB *params,
                     PF_Pixel16 *dst_pixel) {
    return SampleInto(effect_ref, x, y, params, dst_pixel, Depth::k16);
}

PF_Err area_sample_float(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB *params,
                         PF_PixelFloat *dst_pixel) {
    return SampleInto(effect_ref, x, y, params, dst_pixel, Depth::kFloat);
}

}  // namespace simhost
