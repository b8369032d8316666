// What the pixels of one row add to a box's sums before their coverage
// weights (Terms), and the running sums' innermost loop: adding a row's
// terms, column by column, to the sums of the rows above it (or taking a
// row's terms out of them again).
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/HostApi.h"

namespace simhost {

// What a box's colour sums weight each pixel's colour by, besides its
// coverage: its alpha (the sampler's colour), or nothing (the plain average
// it falls back on where the box holds no alpha at all).
enum class Weighting { kByAlpha, kPlain };

// What one pixel adds to a box's sums before its coverage weight, as terms
// below 2^16 each: alpha, and red, green, blue, times alpha when weighted by
// it. A 16-bit product (below 2^32) is split into its low 16 bits (terms
// 0-3) and its high 16 bits (terms 4-7; alpha's is 0). Kept below 2^16,
// every sum has the bounds of plain 16-bit values: a box of at most 65536
// pixels, each weighted at most 2^32, sums below 2^64.
template <typename Pixel, Weighting kWeighting>
struct Terms {
    static constexpr bool kSplit = sizeof(Pixel) == sizeof(PF_Pixel16) && kWeighting == Weighting::kByAlpha;
    static constexpr int kCount = kSplit ? 8 : 4;

    static void Of(const Pixel &p, uint32_t t[kCount]) {
        const uint32_t v[4] = {p.alpha, p.red, p.green, p.blue};
        const uint32_t a = kWeighting == Weighting::kByAlpha ? v[0] : 1;
        const uint32_t m[4] = {1, a, a, a};
        for (int k = 0; k < 4; ++k) {
            const uint32_t product = v[k] * m[k];
            if constexpr (kSplit) {
                t[k] = product & 0xFFFF;
                t[4 + k] = product >> 16;
            } else {
                t[k] = product;
            }
        }
    }
};

// Whether a row's terms join the sums or leave them (the sums wrap around
// 2^32; a row leaves only sums it joined, so every result is exact).
enum class RowOp { kAdd, kSubtract };

// sums[kCount * i + k] += term k of row[i] (or -=), for i in [0, n), one pixel at a time.
template <typename Pixel, Weighting kWeighting, RowOp kOp = RowOp::kAdd>
void AddRowTermsOneByOne(const Pixel *row, A_long n, uint32_t *sums) {
    using T = Terms<Pixel, kWeighting>;
    for (A_long i = 0; i < n; ++i) {
        uint32_t t[T::kCount];
        T::Of(row[i], t);
        for (int k = 0; k < T::kCount; ++k) {
            if constexpr (kOp == RowOp::kAdd) {
                sums[T::kCount * i + k] += t[k];
            } else {
                sums[T::kCount * i + k] -= t[k];
            }
        }
    }
}

#if defined(__SSE2__)
namespace row_terms {

// Eight 16-bit channels (two pixels of 16-bit lanes, alpha first) times
// their pixel's alpha, alpha's own lane times 1.
inline __m128i AlphaMultipliers(__m128i v) {
    const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0), 0);
    const __m128i alpha_lanes = _mm_set_epi16(0, 0, 0, -1, 0, 0, 0, -1);
    return _mm_or_si128(_mm_andnot_si128(alpha_lanes, alpha), _mm_and_si128(alpha_lanes, _mm_set1_epi16(1)));
}

template <RowOp kOp>
inline void Add(uint32_t *sums, __m128i terms) {
    __m128i *p = reinterpret_cast<__m128i *>(sums);
    const __m128i old = _mm_loadu_si128(p);
    _mm_storeu_si128(p, kOp == RowOp::kAdd ? _mm_add_epi32(old, terms) : _mm_sub_epi32(old, terms));
}

// One pixel's terms (Terms) as 32-bit lanes, four to a register.
template <typename Pixel, Weighting kWeighting>
inline void PixelTerms(const Pixel &p, __m128i t[Terms<Pixel, kWeighting>::kCount / 4]) {
    const __m128i zero = _mm_setzero_si128();
    if constexpr (sizeof(Pixel) == sizeof(PF_Pixel)) {
        uint32_t word;
        static_assert(sizeof word == sizeof p);
        std::memcpy(&word, &p, sizeof word);
        __m128i v = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(word)), zero);
        if constexpr (kWeighting == Weighting::kByAlpha) v = _mm_mullo_epi16(v, AlphaMultipliers(v));
        t[0] = _mm_unpacklo_epi16(v, zero);
    } else {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&p));
        if constexpr (kWeighting == Weighting::kByAlpha) {
            const __m128i m = AlphaMultipliers(v);
            t[0] = _mm_unpacklo_epi16(_mm_mullo_epi16(v, m), zero);
            t[1] = _mm_unpacklo_epi16(_mm_mulhi_epu16(v, m), zero);
        } else {
            t[0] = _mm_unpacklo_epi16(v, zero);
        }
    }
}

}  // namespace row_terms
#endif

// The same, several pixels at a time where the processor can: the sums are
// exact integers either way.
template <typename Pixel, Weighting kWeighting, RowOp kOp = RowOp::kAdd>
void AddRowTerms(const Pixel *row, A_long n, uint32_t *sums) {
    A_long i = 0;
#if defined(__SSE2__)
    using namespace row_terms;
    const __m128i zero = _mm_setzero_si128();
    if constexpr (sizeof(Pixel) == sizeof(PF_Pixel)) {
        // Four pixels of 8-bit channels: products below 2^16 fit 16-bit lanes.
        for (; i + 4 <= n; i += 4) {
            const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
            __m128i lo = _mm_unpacklo_epi8(px, zero), hi = _mm_unpackhi_epi8(px, zero);
            if constexpr (kWeighting == Weighting::kByAlpha) {
                lo = _mm_mullo_epi16(lo, AlphaMultipliers(lo));
                hi = _mm_mullo_epi16(hi, AlphaMultipliers(hi));
            }
            uint32_t *s = sums + 4 * i;
            Add<kOp>(s, _mm_unpacklo_epi16(lo, zero));
            Add<kOp>(s + 4, _mm_unpackhi_epi16(lo, zero));
            Add<kOp>(s + 8, _mm_unpacklo_epi16(hi, zero));
            Add<kOp>(s + 12, _mm_unpackhi_epi16(hi, zero));
        }
    } else if constexpr (kWeighting == Weighting::kPlain) {
        // Two pixels of 16-bit channels.
        for (; i + 2 <= n; i += 2) {
            const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
            uint32_t *s = sums + 4 * i;
            Add<kOp>(s, _mm_unpacklo_epi16(px, zero));
            Add<kOp>(s + 4, _mm_unpackhi_epi16(px, zero));
        }
    } else {
        // Two pixels of 16-bit channels times alpha: the low and the high
        // halves of each 32-bit product.
        for (; i + 2 <= n; i += 2) {
            const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
            const __m128i m = AlphaMultipliers(px);
            const __m128i lo = _mm_mullo_epi16(px, m), hi = _mm_mulhi_epu16(px, m);
            uint32_t *s = sums + 8 * i;
            Add<kOp>(s, _mm_unpacklo_epi16(lo, zero));
            Add<kOp>(s + 4, _mm_unpacklo_epi16(hi, zero));
            Add<kOp>(s + 8, _mm_unpackhi_epi16(lo, zero));
            Add<kOp>(s + 12, _mm_unpackhi_epi16(hi, zero));
        }
    }
#endif
    AddRowTermsOneByOne<Pixel, kWeighting, kOp>(row + i, n - i, sums + Terms<Pixel, kWeighting>::kCount * i);
}

}  // namespace simhost
