// A box's exact sums made into a sample at the world's own depth (8 or 16
// bits), rounded from the exact quotient with halves up and clamped to full
// scale, as Sampler.h defines it, without a rounding boundary test in
// floating point: a double estimate of each quotient is put right by one
// step of integer arithmetic. This is the path of nearly every sample a
// render makes, so it is kept short and, for a box of opaque pixels wholly
// inside the world, free of a division.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/HostApi.h"

namespace simhost {

// Boxes of an area below this (in units of 1/65536^2 pixel: 16384 square
// pixels, beyond the largest box the effect asks for) keep every sum and
// product below within the bounds given for it.
constexpr uint64_t kMaxRoundedArea = uint64_t{1} << 46;
// Divisors below this keep the arithmetic of RoundHalfUp within 64 bits.
constexpr uint64_t kMaxRoundedDivisor = uint64_t{1} << 61;

// What every sample of one box size shares: its area and reciprocals, and
// the reciprocal of the last alpha sum divided by: the boxes of a region of
// one alpha share theirs.
struct AreaScale {
    uint64_t area = 0;      // in units of 1/65536^2 pixel, below kMaxRoundedArea
    double per_area = 0;    // 1 / area
    double per_opaque = 0;  // 1 / (full * area): a box of opaque pixels' alpha sum
    uint64_t last_d = 0;
    double per_last_d = 0;

    AreaScale() = default;
    AreaScale(uint64_t a, uint32_t full)
        : area(a), per_area(1.0 / static_cast<double>(a)), per_opaque(1.0 / (static_cast<double>(a) * full)) {}

    // 1 / d, d not zero and below 2^63.
    double Per(uint64_t d) {
        if (d != last_d) last_d = d, per_last_d = 1.0 / static_cast<double>(static_cast<int64_t>(d));
        return per_last_d;
    }
};

// A double of v (exact up to 2^53); v below 2^63, so the processor's signed
// conversion serves without the unsigned fix-up.
inline double Estimate(uint64_t v) { return static_cast<double>(static_cast<int64_t>(v)); }

// floor(n / d + 1/2), at most full, for 0 < d < kMaxRoundedDivisor, from n
// modulo 2^64 and an estimate within 1/4 of n / d (the callers' are within
// 2^-30) that is not negative and below 2^17. The estimate's q is within
// one of the result, so 2n + d - 2dq, the remainder that says whether q is
// right, lies in [-2d, 4d): within the signed 64-bit range, where
// arithmetic modulo 2^64 gives it exactly.
inline uint32_t RoundHalfUp(uint64_t n, uint64_t d, double estimate, uint32_t full) {
    uint64_t q = static_cast<uint64_t>(static_cast<int64_t>(estimate + 0.5));
    const int64_t rest = static_cast<int64_t>(2 * n + d - 2 * d * q);
    // Outside [0, 2d) only next to a half (an exact half is common, as
    // averages of half pixels give): rare enough to branch on.
    if (static_cast<uint64_t>(rest) >= 2 * d) [[unlikely]]
        q += rest < 0 ? -1 : 1;
    return q < full ? static_cast<uint32_t>(q) : full;
}

// The sample from the sums c of a box (scale.area below kMaxRoundedArea) in
// the terms of Terms<Pixel, weighting>: sum 0 alpha, 1-3 the colours, by
// alpha (plain false: sum 0 is not zero) or plain (the box holds no alpha).
// 16-bit colours by alpha come as their low (1-3) and high (5-7) 16 bits.
// False, with dst untouched, when the alpha sum is too large to divide by
// here (16-bit alphas beyond full scale in the largest boxes).
template <typename Pixel>
inline bool StoreRounded(const uint64_t *c, bool plain, AreaScale &scale, Pixel *dst) {
    constexpr bool k16 = sizeof(Pixel) == sizeof(PF_Pixel16);
    constexpr bool kSplit = k16;  // when weighted by alpha
    constexpr uint32_t kFull = k16 ? 32768 : 255;
    // Bounds, area below 2^46: an 8-bit alpha sum is below 2^54 and a
    // colour's below 2^62; a 16-bit alpha sum below 2^62, a plain colour's
    // too, and each half of a colour by alpha below 2^62.
    const uint64_t area = scale.area;
    const uint64_t d = plain ? area : c[0];
    if (d >= kMaxRoundedDivisor) return false;
    Pixel out;
    double per_d;
    if (d == uint64_t{kFull} * area) {
        // Every pixel opaque and the box inside the world: alpha is full.
        out.alpha = kFull;
        per_d = scale.per_opaque;
    } else {
        out.alpha = static_cast<decltype(out.alpha)>(RoundHalfUp(c[0], area, Estimate(c[0]) * scale.per_area, kFull));
        per_d = plain ? scale.per_area : scale.Per(d);
    }
    using Channel = decltype(out.alpha);
    for (int k = 1; k < 4; ++k) {
        uint64_t n = c[k];
        double estimate = Estimate(c[k]);
        if constexpr (kSplit) {
            if (!plain) {
                n += c[4 + k] << 16;  // modulo 2^64
                estimate += Estimate(c[4 + k]) * 65536.0;
            }
        }
        const Channel v = static_cast<Channel>(RoundHalfUp(n, d, estimate * per_d, kFull));
        if (k == 1)
            out.red = v;
        else if (k == 2)
            out.green = v;
        else
            out.blue = v;
    }
    *dst = out;
    return true;
}

#if defined(__SSE2__)
// 8-bit boxes of an area below this (8 square pixels, as the effect's boxes
// at moderate Kevra and Height are) have sums below 2^51 and alpha sums
// below 2^43, so that every quantity of RoundHalfUp is an exact double.
constexpr uint64_t kMaxExactDoubleArea = uint64_t{1} << 35;

// StoreRounded for an 8-bit box of an area below kMaxExactDoubleArea: the
// same steps, the four channels two to a register, in exact doubles.
inline void StoreRounded8(const uint64_t c[4], bool plain, AreaScale &scale, PF_Pixel *dst) {
    // A 64-bit integer below 2^52 as a double: its bits under those of 2^52, less 2^52.
    const __m128i magic = _mm_set1_epi64x(0x4330000000000000);
    const __m128d two52 = _mm_set1_pd(0x1p52);
    auto to_double = [&](const uint64_t *v) {
        const __m128i bits = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(v)), magic);
        return _mm_sub_pd(_mm_castsi128_pd(bits), two52);
    };
    const __m128d n01 = to_double(c), n23 = to_double(c + 2);  // alpha, red; green, blue
    const double area = static_cast<double>(static_cast<int64_t>(scale.area));
    double d, per_d;
    if (plain) {
        d = area, per_d = scale.per_area;
    } else if (c[0] == 255 * scale.area) {
        d = 255 * area, per_d = scale.per_opaque;  // every pixel opaque, the box inside the world
    } else {
        d = _mm_cvtsd_f64(n01), per_d = scale.Per(c[0]);
    }
    const __m128d d01 = _mm_set_pd(d, area), d23 = _mm_set1_pd(d);
    const __m128d per01 = _mm_set_pd(per_d, scale.per_area), per23 = _mm_set1_pd(per_d);
    const __m128d one = _mm_set1_pd(1.0), half = _mm_set1_pd(0.5), zero = _mm_setzero_pd();
    auto round = [&](__m128d n, __m128d d2, __m128d per) {
        // The estimate's q, then 2n + d - 2dq against [0, 2d), as in RoundHalfUp.
        const __m128d q = _mm_cvtepi32_pd(_mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(n, per), half)));
        const __m128d twice_d = _mm_add_pd(d2, d2);
        const __m128d rest = _mm_sub_pd(_mm_add_pd(_mm_add_pd(n, n), d2), _mm_mul_pd(twice_d, q));
        const __m128d up = _mm_and_pd(_mm_cmpge_pd(rest, twice_d), one);
        const __m128d down = _mm_and_pd(_mm_cmplt_pd(rest, zero), one);
        return _mm_cvttpd_epi32(_mm_sub_pd(_mm_add_pd(q, up), down));
    };
    const __m128i q = _mm_unpacklo_epi64(round(n01, d01, per01), round(n23, d23, per23));
    // Each below 256: packed to bytes in the pixel's order, alpha first.
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q, q), _mm_setzero_si128());
    const int word = _mm_cvtsi128_si32(bytes);
    static_assert(sizeof word == sizeof *dst);
    std::memcpy(dst, &word, sizeof word);
}
#endif

}  // namespace simhost
