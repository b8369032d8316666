// A box's exact sums made into a sample at the world's own depth (8 or 16
// bits), rounded from the exact quotient with halves up and clamped to full
// scale, as Sampler.h defines it, without a rounding boundary test in
// floating point: a double estimate of each quotient is put right by one
// step of integer arithmetic. This is the path of nearly every sample a
// render makes, so it is kept short and, for a box of opaque pixels wholly
// inside the world, free of a division.
#pragma once

#include <cstdint>

#include "host/HostApi.h"

namespace simhost {

// Boxes of an area below this (in units of 1/65536^2 pixel: 16384 square
// pixels, beyond the largest box the effect asks for) keep every sum and
// product below within the bounds given for it.
constexpr uint64_t kMaxRoundedArea = uint64_t{1} << 46;
// Divisors below this keep the arithmetic of RoundHalfUp within 64 bits.
constexpr uint64_t kMaxRoundedDivisor = uint64_t{1} << 61;

// What every sample of one box size shares: its area and reciprocals.
struct AreaScale {
    uint64_t area = 0;      // in units of 1/65536^2 pixel, below kMaxRoundedArea
    double per_area = 0;    // 1 / area
    double per_opaque = 0;  // 1 / (full * area): a box of opaque pixels' alpha sum

    AreaScale() = default;
    AreaScale(uint64_t a, uint32_t full)
        : area(a), per_area(1.0 / static_cast<double>(a)), per_opaque(1.0 / (static_cast<double>(a) * full)) {}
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
    if (static_cast<uint64_t>(rest) >= 2 * d) [[unlikely]] q += rest < 0 ? -1 : 1;
    return q < full ? static_cast<uint32_t>(q) : full;
}

// The sample from the sums c of a box (scale.area below kMaxRoundedArea) in
// the terms of Terms<Pixel, weighting>: sum 0 alpha, 1-3 the colours, by
// alpha (plain false: sum 0 is not zero) or plain (the box holds no alpha).
// 16-bit colours by alpha come as their low (1-3) and high (5-7) 16 bits.
// False, with dst untouched, when the alpha sum is too large to divide by
// here (16-bit alphas beyond full scale in the largest boxes).
template <typename Pixel>
inline bool StoreRounded(const uint64_t *c, bool plain, const AreaScale &scale, Pixel *dst) {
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
        per_d = plain ? scale.per_area : 1.0 / Estimate(d);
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
        if (k == 1) out.red = v;
        else if (k == 2) out.green = v;
        else out.blue = v;
    }
    *dst = out;
    return true;
}

}  // namespace simhost
