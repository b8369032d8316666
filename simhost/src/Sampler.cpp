// Box-filtered area sampling and the three sampling callbacks built on it.
#include "Sampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "BoxSpan.h"
#include "BoxSpanSum.h"
#include "Callbacks.h"
#include "HostInternals.h"
#include "RowAhead.h"
#include "RowStep.h"
#include "SamplerRounding.h"
#include "simhost/ArrivingRows.h"

namespace simhost {
namespace {

thread_local SamplingScope *t_scope = nullptr;
// Counts the scopes begun and ended on this thread (SerialFor).
thread_local uint64_t t_scope_events = 0;
thread_local uint64_t t_scope_serial = 0;  // the serial of t_scope, 0 for none
// The spans of the last box sampled on this thread, across and down.
thread_local SpanMemo t_spans[2];

// Boxes of at least this many pixels are summed through the thread's
// running sums when it has them; smaller ones cost less read directly.
constexpr int64_t kRunningSumMinPixels = 8;

__extension__ typedef unsigned __int128 Wide;

// The exact weighted sums of the box's terms, pixel by pixel: up to
// kMaxExactBoxPixels pixels in 64 bits (SumSpans), 128 beyond. Each pixel
// adds weight (at most 2^32) times term (below 2^16). A row's terms are
// weighted across first (each product below 2^32, the row's sum below 2^63
// however wide it is), then the row by its own weight: the same exact sum,
// with a 128-bit product per row and term instead of per pixel and term.
template <typename Pixel, Weighting kWeighting>
void DirectSum(const World &src, const BoxSpan &xs, const BoxSpan &ys, Wide out[]) {
    using T = Terms<Pixel, kWeighting>;
    for (int k = 0; k < T::kCount; ++k) out[k] = 0;
    for (A_long j = ys.first; j <= ys.last; ++j) {
        const Pixel *row = reinterpret_cast<const Pixel *>(src.row_bytes(j));
        uint64_t line[T::kCount] = {};
        for (A_long i = xs.first; i <= xs.last; ++i) {
            const uint32_t w = xs.Weight(i);
            uint32_t t[T::kCount];
            T::Of(row[i], t);
            for (int k = 0; k < T::kCount; ++k) line[k] += uint64_t{w * t[k]};
        }
        const Wide wy = ys.Weight(j);
        for (int k = 0; k < T::kCount; ++k) out[k] += wy * line[k];
    }
}

double ToDouble(uint64_t v) { return static_cast<double>(v); }
double ToDouble(Wide v) {
    return static_cast<double>(static_cast<uint64_t>(v >> 64)) * 0x1p64 + static_cast<double>(static_cast<uint64_t>(v));
}

// Sum k (0 alpha, 1-3 red, green, blue) of a box's terms, put back together
// from its low and high halves when they are split: as a double (within a
// few units in the last place) and exactly.
template <int N, typename Acc>
double SumAsDouble(const Acc *c, int k) {
    if constexpr (N == 8) {
        return ToDouble(c[k]) + ToDouble(c[4 + k]) * 65536.0;
    } else {
        return ToDouble(c[k]);
    }
}

template <int N, typename Acc>
Wide SumExactly(const Acc *c, int k) {
    if constexpr (N == 8) {
        return Wide{c[k]} + (Wide{c[4 + k]} << 16);
    } else {
        return Wide{c[k]};
    }
}

// Float pixels are summed in double with the same weights. Colour is
// weighted by alpha where alpha is positive (a negative or not-a-number
// alpha weighs nothing); out is the sample as alpha, red, green, blue.
void FloatBox(const World &src, const BoxSpan &xs, const BoxSpan &ys, double area, double out[4]) {
    double alpha = 0, weight = 0, weighted[3] = {0, 0, 0}, plain[3] = {0, 0, 0};
    for (A_long j = ys.first; j <= ys.last; ++j) {
        const PF_PixelFloat *row = reinterpret_cast<const PF_PixelFloat *>(src.row_bytes(j));
        double line_alpha = 0, line_weight = 0, line_weighted[3] = {0, 0, 0}, line_plain[3] = {0, 0, 0};
        for (A_long i = xs.first; i <= xs.last; ++i) {
            const double wx = xs.Weight(i) / double{kWholePixel};
            const double a = row[i].alpha;
            const double wa = a > 0 ? wx * a : 0.0;
            const double c[3] = {row[i].red, row[i].green, row[i].blue};
            line_alpha += wx * a;
            line_weight += wa;
            for (int k = 0; k < 3; ++k) {
                line_weighted[k] += wa * c[k];
                line_plain[k] += wx * c[k];
            }
        }
        const double wy = ys.Weight(j) / double{kWholePixel};
        alpha += wy * line_alpha;
        weight += wy * line_weight;
        for (int k = 0; k < 3; ++k) {
            weighted[k] += wy * line_weighted[k];
            plain[k] += wy * line_plain[k];
        }
    }
    const double pixel_area = area / (double{kWholePixel} * kWholePixel);
    out[0] = alpha / pixel_area;
    for (int k = 0; k < 3; ++k) out[1 + k] = weight > 0 ? weighted[k] / weight : plain[k] / pixel_area;
}

// How a sum in the source's units lands in those asked for.
struct Units {
    double full;   // full scale asked for: 255, 32768 or 1
    double scale;  // full / the source's full scale
    // The two full scales as integers, for 8 and 16 bits both ways.
    uint32_t wanted_full, source_full;
};

uint32_t FullScale(Depth depth) {
    switch (depth) {
        case Depth::k8: return 255;
        case Depth::k16: return 32768;
        case Depth::kFloat: return 1;
    }
    return 1;
}

// The reciprocal of the box's area times the scale is the same for every
// sample of one box size, so each thread keeps it for the last one rather
// than dividing anew.
struct BoxScale {
    double area = 0;   // the box's area in units of 1/65536^2 pixel
    double scale = 0;  // full scale asked for / the source's
    double reciprocal = 0;
};

thread_local BoxScale t_box_scale;

double ReciprocalFor(double area, double scale) {
    BoxScale &s = t_box_scale;
    if (s.area != area || s.scale != scale) s = BoxScale{area, scale, scale / area};
    return s.reciprocal;
}

// Rounds to nearest and clamps to [0, full]; not-a-number gives 0.
template <typename T>
T Quantize(double v, double full) {
    if (!(v > 0)) return 0;
    if (v >= full) return static_cast<T>(full);
    return static_cast<T>(static_cast<int32_t>(v + 0.5));  // positive: truncation is the floor
}

// The quotient n / d, n = num * wanted_full and d = den * source_full,
// rounded to nearest with halves up and clamped to [0, full], where
// estimate is n / d computed in double (a relative error of a few units in
// the last place). Away from a rounding boundary the estimate decides; next
// to one (a tie, as averages of half pixels give) the exact integers do:
// exact() gives {num, den}, den not zero, and every product here stays
// below 2^128.
template <typename T, typename Exact>
T RoundQuotient(double estimate, const Units &u, Exact exact) {
    if (!(estimate > 0)) return 0;
    if (estimate >= u.full + 1) return static_cast<T>(u.full);
    const double t = estimate + 0.5;
    int64_t q = static_cast<int64_t>(t);  // positive: truncation is the floor
    const double frac = t - static_cast<double>(q);
    if (frac < 1e-6 || frac > 1 - 1e-6) {
        // The boundary k - 1/2 lies within the estimate's error: the result
        // is k if n / d >= k - 1/2, else k - 1.
        const int64_t k = frac < 0.5 ? q : q + 1;
        const auto [num, den] = exact();
        q = Wide{2} * num * u.wanted_full >= Wide{static_cast<uint64_t>(2 * k - 1)} * den * u.source_full ? k : k - 1;
    }
    return q >= static_cast<int64_t>(u.full) ? static_cast<T>(u.full) : static_cast<T>(q);
}

// The sample from a box's exact sums c (Terms, kCount N): alpha, and colour
// weighted by alpha; with plain sums (the box holds no alpha), the plain
// colour average.
template <int N, typename Acc, typename Pixel>
void StoreSums(const Acc *c, bool plain, const BoxSpan &xs, const BoxSpan &ys, const Units &u, Pixel *dst) {
    const double area = static_cast<double>(xs.length) * static_cast<double>(ys.length);
    const double alpha = SumAsDouble<N>(c, 0);
    if constexpr (sizeof(Pixel) == sizeof(PF_PixelFloat)) {
        const double per_colour = u.scale / (plain ? area : alpha);
        *dst = Pixel{static_cast<float>(alpha / area * u.scale), static_cast<float>(SumAsDouble<N>(c, 1) * per_colour),
                     static_cast<float>(SumAsDouble<N>(c, 2) * per_colour),
                     static_cast<float>(SumAsDouble<N>(c, 3) * per_colour)};
    } else {
        using Channel = decltype(dst->alpha);
        const double per_area = ReciprocalFor(area, u.scale);
        auto box = [&xs, &ys] { return Wide{xs.length} * ys.length; };
        auto by_area = [&](int k) {
            return RoundQuotient<Channel>(SumAsDouble<N>(c, k) * per_area, u, [&] {
                return std::pair{SumExactly<N>(c, k), box()};
            });
        };
        Pixel out;
        out.alpha = by_area(0);
        if (plain) {
            out.red = by_area(1), out.green = by_area(2), out.blue = by_area(3);
        } else {
            const double per_alpha = u.scale / alpha;
            auto by_alpha = [&](int k) {
                return RoundQuotient<Channel>(SumAsDouble<N>(c, k) * per_alpha, u, [&] {
                    return std::pair{SumExactly<N>(c, k), SumExactly<N>(c, 0)};
                });
            };
            out.red = by_alpha(1), out.green = by_alpha(2), out.blue = by_alpha(3);
        }
        *dst = out;
    }
}

// A box of at most kMaxExactBoxPixels pixels, through the thread's running
// sums where they serve it, else summed directly.
template <typename Source, Weighting kWeighting>
void SumBox(const World &src, const BoxSpan &xs, const BoxSpan &ys, int64_t pixels, uint64_t out[]) {
    BoxRows<Source, kWeighting> *rows =
        pixels >= kRunningSumMinPixels ? SamplingScope::RowsFor<Source, kWeighting>(src) : nullptr;
    if (rows != nullptr) {
        // Growing the running sums may fail for memory; the direct sum needs
        // none, and no exception may travel back through the effect.
        try {
            rows->Sum(src, xs, ys, out);
            return;
        } catch (const std::bad_alloc &) {
        }
    }
    SumSpans<Source, kWeighting>(src, xs, ys, out);
}

// An 8- or 16-bit box: summed exactly, in 128 bits beyond
// kMaxExactBoxPixels pixels. Alpha is sum 0, never split.
template <typename Source, typename Pixel>
void SampleIntegerBox(const World &src, const BoxSpan &xs, const BoxSpan &ys, const Units &u, Pixel *dst) {
    constexpr int kByAlpha = Terms<Source, Weighting::kByAlpha>::kCount;
    constexpr int kPlain = Terms<Source, Weighting::kPlain>::kCount;
    const int64_t pixels = int64_t{xs.count()} * ys.count();
    if (pixels > kMaxExactBoxPixels) {
        Wide sums[kByAlpha];
        DirectSum<Source, Weighting::kByAlpha>(src, xs, ys, sums);
        if (sums[0] != 0) return StoreSums<kByAlpha>(sums, false, xs, ys, u, dst);
        DirectSum<Source, Weighting::kPlain>(src, xs, ys, sums);
        return StoreSums<kPlain>(sums, true, xs, ys, u, dst);
    }
    uint64_t sums[kByAlpha];
    SumBox<Source, Weighting::kByAlpha>(src, xs, ys, pixels, sums);
    if (sums[0] != 0) return StoreSums<kByAlpha>(sums, false, xs, ys, u, dst);
    SumBox<Source, Weighting::kPlain>(src, xs, ys, pixels, sums);
    StoreSums<kPlain>(sums, true, xs, ys, u, dst);
}

// Samples made ahead along the row of the last box (RowAhead.h): those of
// the boxes moved to columns [from, from + count), made from the world and
// the pixels named, in the scope numbered serial; missing marks the ones
// not made here.
template <typename Pixel>
struct Ahead {
    const World *world = nullptr;
    const void *pixels_of = nullptr;
    uint64_t serial = 0;
    A_long from = 0;
    int count = 0;
    int next_count = 4;  // how many the next pass makes: few at first, more as the row goes on
    uint32_t missing = 0;
    Pixel pixels[kAheadSamples];

    // The call the next sample made ahead answers, as the one before it
    // was made: the same parameters naming the same world by the same
    // record, at the next pixel of the same row.
    struct Call {
        const PF_SampPB *params = nullptr;
        int64_t x = 0;  // beyond a PF_Fixed where the row runs past its range
        PF_Fixed y = 0;
        PF_Fixed x_radius = 0, y_radius = 0;
        PF_EffectWorld def{};
    } next;
    int next_index = 0;

    void Forget() { count = 0, next_count = 4, next.params = nullptr; }

    // Expects the call for sample i + 1 after the one made for sample i at (x, y).
    void Expect(const PF_SampPB *params, PF_Fixed x, PF_Fixed y, int i) {
        next.params = params;
        next.x = int64_t{x} + kWholePixel, next.y = y;
        next.x_radius = params->x_radius, next.y_radius = params->y_radius;
        next.def = *params->src;
        next_index = i + 1;
    }

    // The sample the step's path would give this call, if it is the one
    // expected and was made ahead: the record names the world it named
    // (FromDef reads reserved0, reserved1, data, rowbytes, width and height)
    // and the box is the last one moved one pixel along.
    bool Serve(const PF_SampPB *params, PF_Fixed x, PF_Fixed y, Pixel *dst) {
        if (params != next.params || params->src == nullptr || x != next.x || y != next.y || next_index >= count)
            return false;
        const PF_EffectWorld &def = *params->src;
        const uint64_t changed = (Pair(params->x_radius, params->y_radius) ^ Pair(next.x_radius, next.y_radius)) |
                                 Differs(def.reserved0, next.def.reserved0) |
                                 Differs(def.reserved1, next.def.reserved1) | Differs(def.data, next.def.data) |
                                 (Pair(def.rowbytes, def.width) ^ Pair(next.def.rowbytes, next.def.width)) |
                                 Differs(def.height, next.def.height) | (serial ^ t_scope_serial) |
                                 ((missing >> next_index) & 1);
        if (changed != 0) return false;
        *dst = pixels[next_index++];
        next.x += kWholePixel;
        return true;
    }

    // Expects the next n boxes along the row after the one at (x, y), all
    // wholly outside the world: transparent black, whatever the world holds.
    void ExpectOutside(const PF_SampPB *params, PF_Fixed x, PF_Fixed y, int64_t n) {
        if (n <= 0) return;
        world = nullptr;  // none of the step's boxes
        serial = t_scope_serial;
        count = static_cast<int>(std::min<int64_t>(n, kAheadSamples - 1)) + 1;
        missing = 0;
        for (int i = 1; i < count; ++i) pixels[i] = Pixel{};
        Expect(params, x, y, 0);
    }

    // Two fields as one word, to be compared with another pair at once (the
    // compiler loads fields side by side in a record as one).
    static uint64_t Pair(A_long low, A_long high) {
        return uint64_t{static_cast<uint32_t>(low)} | uint64_t{static_cast<uint32_t>(high)} << 32;
    }
    // Non-zero when two values of a record's field differ: or-ed together
    // with the others' rather than tested one by one.
    static uint64_t Differs(A_long a, A_long b) { return static_cast<uint32_t>(a ^ b); }
    static uint64_t Differs(const void *a, const void *b) {
        return reinterpret_cast<uintptr_t>(a) ^ reinterpret_cast<uintptr_t>(b);
    }
};

// What a thread keeps from its last sample at a world's own depth, per
// depth: the reciprocals of the box's area, the box itself and the samples
// made ahead of it.
template <typename Pixel>
struct OwnDepthState {
    AreaScale scale;
    RowStep step;
    Ahead<Pixel> ahead;
};

template <typename Pixel>
thread_local OwnDepthState<Pixel> t_own_depth;

// The sample of a box that passed SampleOwnDepth's checks, from its exact
// sums rounded in integers; false, with dst untouched, when its alpha sum is
// too large to divide by here (StoreRounded).
template <typename Pixel>
inline bool RoundedBox(const World &src, const BoxSpan &xs, const BoxSpan &ys, int64_t pixels, AreaScale &scale,
                       Pixel *dst) {
    uint64_t sums[Terms<Pixel, Weighting::kByAlpha>::kCount];
    SumBox<Pixel, Weighting::kByAlpha>(src, xs, ys, pixels, sums);
    const bool plain = sums[0] == 0;
    if (plain) SumBox<Pixel, Weighting::kPlain>(src, xs, ys, pixels, sums);
#if defined(__SSE2__)
    if constexpr (sizeof(Pixel) == sizeof(PF_Pixel)) {
        if (scale.area < kMaxExactDoubleArea) {
            StoreRounded8(sums, plain, scale, dst);
            return true;
        }
    }
#endif
    return StoreRounded(sums, plain, scale, dst);
}

// A sample at the world's own depth, as nearly every sample of a render is,
// rounded in integers (SamplerRounding.h) when the box is small enough;
// false, with dst untouched, when it is not.
template <typename Pixel>
bool SampleOwnDepth(const World &src, const BoxSpan &xs, const BoxSpan &ys, OwnDepthState<Pixel> &own, Pixel *dst) {
    constexpr uint32_t kFull = sizeof(Pixel) == sizeof(PF_Pixel16) ? 32768 : 255;
    const int64_t pixels = int64_t{xs.count()} * ys.count();
    const Wide area = Wide{xs.length} * ys.length;  // each at most 2^32
    if (pixels > kMaxExactBoxPixels || area >= kMaxRoundedArea) return false;
    AreaScale &scale = own.scale;
    if (scale.area != static_cast<uint64_t>(area)) scale = AreaScale(static_cast<uint64_t>(area), kFull);
    return RoundedBox(src, xs, ys, pixels, scale, dst);
}

// Whether the rows of a box are in the world: always, unless they are still
// arriving.
inline bool RowsIn(const World &src, const BoxSpan &ys) {
    const ArrivingRows *arriving = src.arriving();
    return arriving == nullptr || ys.last < arriving->arrived();
}

// Makes the samples of the boxes from the step's box on along its row, as
// many as own.ahead asks for and the world holds; false where these boxes
// are not made ahead.
template <typename Pixel>
bool MakeAhead(const World &src, OwnDepthState<Pixel> &own) {
    constexpr bool k16 = sizeof(Pixel) == sizeof(PF_Pixel16);
    Ahead<Pixel> &ahead = own.ahead;
    const BoxSpan &xs = own.step.xs(), &ys = own.step.ys();
    const uint64_t serial = SamplingScope::SerialFor(src);
    if (ahead.next_count == 0 || serial == 0 || !AheadSwitch() || xs.count() > kAheadColumns ||
        ys.count() > kAheadRows || own.scale.area >= (k16 ? kMaxAheadArea16 : kMaxAheadArea8)) {
        ahead.next_count = 0;  // not along this row
        return false;
    }
    AheadBoxes boxes;
    boxes.row_count = ys.count();
    for (int j = 0; j < boxes.row_count; ++j) {
        boxes.rows[j] = src.row_bytes(ys.first + j);
        boxes.wy[j] = ys.Weight(ys.first + j);
    }
    boxes.first = xs.first;
    boxes.columns = xs.count();
    boxes.w_first = xs.w_first, boxes.w_last = xs.w_last;
    boxes.samples = std::min<A_long>(ahead.next_count, src.width() - xs.last);
    boxes.area = own.scale.area;
    if constexpr (k16) {
        ahead.missing = SampleAhead16(boxes, ahead.pixels);
    } else {
        ahead.missing = SampleAhead8(boxes, ahead.pixels);
    }
    ahead.world = &src;
    ahead.pixels_of = src.def()->data;
    ahead.serial = serial;
    ahead.from = xs.first;
    ahead.count = boxes.samples;
    ahead.next_count = std::min(2 * ahead.next_count, kAheadSamples);
    return true;
}

// The sample of the step's box from those made ahead, making more when
// they have run out; false, with dst untouched, where it was not made ahead.
template <typename Pixel>
inline bool SampleAhead(const World &src, OwnDepthState<Pixel> &own, const PF_SampPB *params, PF_Fixed x, PF_Fixed y,
                        Pixel *dst) {
    Ahead<Pixel> &ahead = own.ahead;
    if (ahead.next_count == 0) return false;  // not made ahead along this row
    A_long i = own.step.xs().first - ahead.from;
    if (i < 0 || i >= ahead.count || ahead.world != &src || ahead.pixels_of != src.def()->data ||
        ahead.serial != SamplingScope::SerialFor(src)) {
        if (!MakeAhead(src, own)) return false;
        i = 0;
    }
    if ((ahead.missing >> i) & 1) return false;
    *dst = ahead.pixels[i];
    ahead.Expect(params, x, y, static_cast<int>(i));
    return true;
}

// How many boxes after the one at x, moved on by a pixel each, lie wholly
// outside the world across as it does (SpanOf's empty span): beyond its
// right edge every one; before its left edge those whose right end stays
// at or before -1/2 pixel (a point box: before it).
inline int64_t OutsideAfter(PF_Fixed x, PF_Fixed radius) {
    const int64_t c = x, r = radius < 0 ? -int64_t{radius} : int64_t{radius};
    if (c - r >= 0) return kAheadSamples;                   // right of the world: it is outside and stays so
    const int64_t last_end = r == 0 ? -32769 : -32768 - r;  // the largest centre outside on the left
    return last_end >= c ? (last_end - c) / kWholePixel : 0;
}

// Shared checks and the sample itself, converted from the source's units
// into those of the pixel asked for (an 8-bit sample of a 16-bit world is a
// rescaled value, never a read past the storage).
template <typename Pixel>
PF_Err SampleInto(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB *params, Pixel *dst, Depth wanted) {
    auto *host = static_cast<Host::Internals *>(effect_ref);
    if (host != nullptr) host->CountAreaSample();
    if (host == nullptr || params == nullptr || dst == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    const World *src = World::FromDef(params->src);
    if (src == nullptr) return PF_Err_BAD_CALLBACK_PARAM;

    if constexpr (sizeof(Pixel) != sizeof(PF_PixelFloat)) {
        // The next box along a row: the last one's spans, moved.
        OwnDepthState<Pixel> &own = t_own_depth<Pixel>;
        if (own.step.Follows(params, x, y, *src) && RowsIn(*src, own.step.ys()) &&
            (SampleAhead(*src, own, params, x, y, dst) ||
             RoundedBox(*src, own.step.xs(), own.step.ys(), own.step.pixels(), own.scale, dst))) {
            return PF_Err_NONE;
        }
    }
    SpanMemo(&memo)[2] = t_spans;
    const BoxSpan xs = memo[0].Of(x, params->x_radius, src->width());
    const BoxSpan ys = memo[1].Of(y, params->y_radius, src->height());
    // Rows still arriving: the box waits for the last row it touches.
    if (const ArrivingRows *arriving = src->arriving(); arriving != nullptr && !xs.empty() && !ys.empty()) {
        if (!AwaitInputRows(*arriving, ys.last + 1)) {
            *dst = Pixel{};
            return PF_Err_BAD_CALLBACK_PARAM;  // the rows will never arrive: the input failed
        }
    }
    if constexpr (sizeof(Pixel) != sizeof(PF_PixelFloat)) {
        OwnDepthState<Pixel> &own = t_own_depth<Pixel>;
        own.step.Forget();
        own.ahead.Forget();
        if (xs.empty() || ys.empty()) {
            *dst = Pixel{};  // wholly outside: transparent black, as the next boxes may be
            own.ahead.ExpectOutside(params, x, y, ys.empty() ? kAheadSamples : OutsideAfter(x, params->x_radius));
            return PF_Err_NONE;
        }
        if (src->depth() == wanted && SampleOwnDepth(*src, xs, ys, own, dst)) {
            own.step.Remember(params, x, y, *src, xs, ys, int64_t{xs.count()} * ys.count());
            return PF_Err_NONE;
        }
    } else if (xs.empty() || ys.empty()) {
        *dst = Pixel{};
        return PF_Err_NONE;
    }
    Units u;
    u.wanted_full = FullScale(wanted);
    u.source_full = FullScale(src->depth());
    u.full = u.wanted_full;
    u.scale = u.full / u.source_full;
    switch (src->depth()) {
        case Depth::k8: SampleIntegerBox<PF_Pixel>(*src, xs, ys, u, dst); break;
        case Depth::k16: SampleIntegerBox<PF_Pixel16>(*src, xs, ys, u, dst); break;
        case Depth::kFloat: {
            double v[4];
            FloatBox(*src, xs, ys, static_cast<double>(xs.length) * static_cast<double>(ys.length), v);
            if constexpr (sizeof(Pixel) == sizeof(PF_PixelFloat)) {
                *dst = Pixel{static_cast<float>(v[0] * u.scale), static_cast<float>(v[1] * u.scale),
                             static_cast<float>(v[2] * u.scale), static_cast<float>(v[3] * u.scale)};
            } else {
                using Channel = decltype(dst->alpha);
                *dst = Pixel{Quantize<Channel>(v[0] * u.scale, u.full), Quantize<Channel>(v[1] * u.scale, u.full),
                             Quantize<Channel>(v[2] * u.scale, u.full), Quantize<Channel>(v[3] * u.scale, u.full)};
            }
            break;
        }
    }
    return PF_Err_NONE;
}

// The next sample along the row, if it was made ahead (the step moves along
// with it), counted; false, with nothing done, otherwise. Kept apart from
// SampleInto so that the call answered here pays for none of its setup.
template <typename Pixel>
inline bool ServedAhead(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB *params, Pixel *dst) {
    auto *host = static_cast<Host::Internals *>(effect_ref);
    OwnDepthState<Pixel> &own = t_own_depth<Pixel>;
    if (host == nullptr || params == nullptr || dst == nullptr || !own.ahead.Serve(params, x, y, dst)) return false;
    own.step.Advance(x);
    host->CountAreaSample();
    return true;
}

}  // namespace

SamplingScope::SamplingScope(const World *destination)
    : previous_(t_scope), destination_(destination), serial_(++t_scope_events) {
    t_scope = this;
    t_scope_serial = serial_;
}

SamplingScope::~SamplingScope() {
    t_scope = previous_;
    if (previous_ != nullptr) previous_->serial_ = ++t_scope_events;
    t_scope_serial = previous_ != nullptr ? previous_->serial_ : 0;
}

uint64_t SamplingScope::SerialFor(const World &src) {
    const SamplingScope *scope = t_scope;
    return scope == nullptr || &src == scope->destination_ ? 0 : scope->serial_;
}

template <typename Pixel, Weighting kWeighting>
BoxRows<Pixel, kWeighting> *SamplingScope::RowsFor(const World &src) {
    SamplingScope *scope = t_scope;
    if (scope == nullptr || &src == scope->destination_) return nullptr;
    if constexpr (std::is_same_v<Pixel, PF_Pixel>) {
        if constexpr (kWeighting == Weighting::kByAlpha)
            return &scope->rows8_;
        else
            return &scope->plain8_;
    } else {
        if constexpr (kWeighting == Weighting::kByAlpha)
            return &scope->rows16_;
        else
            return &scope->plain16_;
    }
}

PF_Err area_sample(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB *params, PF_Pixel *dst_pixel) {
    if (ServedAhead(effect_ref, x, y, params, dst_pixel)) return PF_Err_NONE;
    return SampleInto(effect_ref, x, y, params, dst_pixel, Depth::k8);
}

PF_Err area_sample16(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB *params, PF_Pixel16 *dst_pixel) {
    if (ServedAhead(effect_ref, x, y, params, dst_pixel)) return PF_Err_NONE;
    return SampleInto(effect_ref, x, y, params, dst_pixel, Depth::k16);
}

PF_Err area_sample_float(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB *params,
                         PF_PixelFloat *dst_pixel) {
    return SampleInto(effect_ref, x, y, params, dst_pixel, Depth::kFloat);
}

}  // namespace simhost
