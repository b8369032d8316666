// Box-filtered area sampling and the three sampling callbacks built on it.
#include "Sampler.h"

#include <cmath>
#include <cstdint>
#include <new>

#include "BoxSpan.h"
#include "Callbacks.h"
#include "HostInternals.h"

namespace simhost {
namespace {

thread_local SamplingScope *t_scope = nullptr;

// Boxes of at least this many pixels are summed through the thread's
// running sums when it has them; smaller ones cost less read directly.
constexpr int64_t kRunningSumMinPixels = 8;

__extension__ typedef unsigned __int128 Wide;

// The exact weighted sum, pixel by pixel. Acc is uint64_t for boxes of at
// most kMaxExactBoxPixels pixels, Wide beyond; one row's sum always fits in
// 64 bits, as each pixel adds less than 2^32 and a row has fewer than 2^31.
template <typename Acc, typename Pixel>
void DirectSum(const World &src, const BoxSpan &xs, const BoxSpan &ys, Acc out[4]) {
    for (int c = 0; c < 4; ++c) out[c] = 0;
    for (A_long j = ys.first; j <= ys.last; ++j) {
        const Pixel *row = reinterpret_cast<const Pixel *>(src.row_bytes(j));
        uint64_t line[4] = {0, 0, 0, 0};
        for (A_long i = xs.first; i <= xs.last; ++i) {
            const uint64_t wx = xs.Weight(i);
            line[0] += wx * row[i].alpha;
            line[1] += wx * row[i].red;
            line[2] += wx * row[i].green;
            line[3] += wx * row[i].blue;
        }
        const Acc wy = ys.Weight(j);
        for (int c = 0; c < 4; ++c) out[c] += wy * line[c];
    }
}

// Float pixels are summed in double with the same weights; the result is
// the average.
void FloatBox(const World &src, const BoxSpan &xs, const BoxSpan &ys, double area, double out[4]) {
    double sum[4] = {0, 0, 0, 0};
    for (A_long j = ys.first; j <= ys.last; ++j) {
        const PF_PixelFloat *row = reinterpret_cast<const PF_PixelFloat *>(src.row_bytes(j));
        double line[4] = {0, 0, 0, 0};
        for (A_long i = xs.first; i <= xs.last; ++i) {
            const double wx = xs.Weight(i) / double{kWholePixel};
            line[0] += wx * row[i].alpha;
            line[1] += wx * row[i].red;
            line[2] += wx * row[i].green;
            line[3] += wx * row[i].blue;
        }
        const double wy = ys.Weight(j) / double{kWholePixel};
        for (int c = 0; c < 4; ++c) sum[c] += wy * line[c];
    }
    const double pixel_area = area / (double{kWholePixel} * kWholePixel);
    for (int c = 0; c < 4; ++c) out[c] = sum[c] / pixel_area;
}

double FullScale(Depth depth) {
    switch (depth) {
        case Depth::k8: return 255.0;
        case Depth::k16: return 32768.0;
        case Depth::kFloat: return 1.0;
    }
    return 1.0;
}

// What a sum is divided by and then multiplied with to land in the units
// asked for. It is the same for every sample of one box size, so each
// thread keeps the reciprocal for the last one rather than dividing anew.
struct BoxScale {
    double area = 0;   // the box's area in units of 1/65536^2 pixel
    double scale = 0;  // full scale asked for / the source's
    double reciprocal = 0;
};

thread_local BoxScale t_box_scale;

const BoxScale &ScaleFor(double area, double scale) {
    BoxScale &s = t_box_scale;
    if (s.area != area || s.scale != scale) s = BoxScale{area, scale, scale / area};
    return s;
}

// Rounds to nearest and clamps to [0, full]; not-a-number gives 0.
template <typename T>
T Quantize(double v, double full) {
    if (!(v > 0)) return 0;
    if (v >= full) return static_cast<T>(full);
    return static_cast<T>(static_cast<int32_t>(v + 0.5));  // positive: truncation is the floor
}

// sum / area * scale, rounded to nearest and clamped. The product with the
// reciprocal is within a few units in the last place of the quotient, far
// less than the margin taken here; only a value next to a rounding boundary
// (a tie, as half-pixel averages give) is divided out, so the result is
// always the one the exact division gives.
template <typename T>
T RoundedAverage(uint64_t sum, const BoxScale &s, double full) {
    const double t = static_cast<double>(sum) * s.reciprocal + 0.5;
    if (t > 0.5 && t < full) {
        const int32_t q = static_cast<int32_t>(t);
        const double frac = t - q;
        if (frac > 1e-6 && frac < 1 - 1e-6) return static_cast<T>(q);
    }
    return Quantize<T>(static_cast<double>(sum) / s.area * s.scale, full);
}

template <typename Pixel>
void StoreAverage(const double v[4], double full, Pixel *dst) {
    if constexpr (sizeof(Pixel) == sizeof(PF_PixelFloat)) {
        *dst = Pixel{static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
                     static_cast<float>(v[3])};
    } else {
        using Channel = decltype(dst->alpha);
        *dst = Pixel{Quantize<Channel>(v[0], full), Quantize<Channel>(v[1], full), Quantize<Channel>(v[2], full),
                     Quantize<Channel>(v[3], full)};
    }
}

// An 8- or 16-bit box: summed exactly and rounded, or for boxes of more than
// kMaxExactBoxPixels pixels summed wider and averaged in double.
template <typename Source, typename Pixel>
void SampleIntegerBox(const World &src, const BoxSpan &xs, const BoxSpan &ys, double area, double scale,
                      double full, Pixel *dst) {
    const int64_t pixels = int64_t{xs.count()} * ys.count();
    if (pixels > kMaxExactBoxPixels) {
        Wide wide[4];
        DirectSum<Wide, Source>(src, xs, ys, wide);
        double v[4];
        for (int c = 0; c < 4; ++c) v[c] = static_cast<double>(wide[c]) / area * scale;
        StoreAverage(v, full, dst);
        return;
    }
    ChannelSums sum;
    BoxRows *rows = pixels >= kRunningSumMinPixels ? SamplingScope::RowsFor(src) : nullptr;
    bool summed = false;
    if (rows != nullptr) {
        // Growing the running sums may fail for memory; the direct sum needs
        // none, and no exception may travel back through the effect.
        try {
            sum = rows->Sum<Source>(src, xs, ys);
            summed = true;
        } catch (const std::bad_alloc &) {
        }
    }
    if (!summed) DirectSum<uint64_t, Source>(src, xs, ys, sum.c);
    if constexpr (sizeof(Pixel) == sizeof(PF_PixelFloat)) {
        double v[4];
        for (int c = 0; c < 4; ++c) v[c] = static_cast<double>(sum.c[c]) / area * scale;
        StoreAverage(v, full, dst);
    } else {
        using Channel = decltype(dst->alpha);
        const BoxScale &s = ScaleFor(area, scale);
        *dst = Pixel{RoundedAverage<Channel>(sum.c[0], s, full), RoundedAverage<Channel>(sum.c[1], s, full),
                     RoundedAverage<Channel>(sum.c[2], s, full), RoundedAverage<Channel>(sum.c[3], s, full)};
    }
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

    const BoxSpan xs = SpanOf(x, params->x_radius, src->width());
    const BoxSpan ys = SpanOf(y, params->y_radius, src->height());
    if (xs.empty() || ys.empty()) {
        *dst = Pixel{};  // wholly outside: transparent black
        return PF_Err_NONE;
    }
    const double full = FullScale(wanted);
    const double scale = full / FullScale(src->depth());
    const double area = static_cast<double>(xs.length) * static_cast<double>(ys.length);
    switch (src->depth()) {
        case Depth::k8: SampleIntegerBox<PF_Pixel>(*src, xs, ys, area, scale, full, dst); break;
        case Depth::k16: SampleIntegerBox<PF_Pixel16>(*src, xs, ys, area, scale, full, dst); break;
        case Depth::kFloat: {
            double v[4];
            FloatBox(*src, xs, ys, area, v);
            for (double &c : v) c *= scale;
            StoreAverage(v, full, dst);
            break;
        }
    }
    return PF_Err_NONE;
}

}  // namespace

SamplingScope::SamplingScope(const World *destination) : previous_(t_scope), destination_(destination) {
    t_scope = this;
}

SamplingScope::~SamplingScope() { t_scope = previous_; }

BoxRows *SamplingScope::RowsFor(const World &src) {
    SamplingScope *scope = t_scope;
    if (scope == nullptr || &src == scope->destination_) return nullptr;
    return &scope->rows_;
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
