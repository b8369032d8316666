// The exact weighted sums of a box's terms read straight from the world, for
// boxes of at most kMaxExactBoxPixels pixels, as every small box is summed.
// With SSE2 one pixel's terms are one or two registers of four 32-bit
// lanes, weighted by the pixel's coverage across and then down, two lanes
// to a 64-bit product.
#pragma once

#include <cstddef>
#include <cstdint>

#include "BoxSpan.h"
#include "RowTerms.h"
#include "simhost/World.h"

namespace simhost {

#if defined(__SSE2__)
namespace box_span_sum {

// Sums of 64-bit lanes: even holds terms 0 and 2 of Terms, odd 1 and 3.
struct Lanes {
    __m128i even = _mm_setzero_si128(), odd = _mm_setzero_si128();

    // Four terms (32-bit lanes, below 2^16 each) times wx (at most 2^16:
    // the product below 2^32, as the next multiplication takes it) times
    // wy (at most 2^16).
    void Add(__m128i terms, __m128i wx, __m128i wy) {
        even = _mm_add_epi64(even, _mm_mul_epu32(_mm_mul_epu32(terms, wx), wy));
        odd = _mm_add_epi64(odd, _mm_mul_epu32(_mm_mul_epu32(_mm_srli_epi64(terms, 32), wx), wy));
    }
    void Store(uint64_t out[4]) const {
        alignas(16) uint64_t e[2], o[2];
        _mm_store_si128(reinterpret_cast<__m128i *>(e), even);
        _mm_store_si128(reinterpret_cast<__m128i *>(o), odd);
        out[0] = e[0], out[1] = o[0], out[2] = e[1], out[3] = o[1];
    }
};

}  // namespace box_span_sum
#endif

// out[k] = the sum over the box of each pixel's coverage (in 1/65536^2
// pixel) times its term k (Terms<Pixel, kWeighting>); xs and ys are spans of
// src that are not empty and cover at most kMaxExactBoxPixels pixels, so
// every sum is below 2^64.
template <typename Pixel, Weighting kWeighting>
void SumSpans(const World &src, const BoxSpan &xs, const BoxSpan &ys, uint64_t out[]) {
    using T = Terms<Pixel, kWeighting>;
    constexpr int R = T::kCount / 4;  // registers of terms per pixel
    const uint8_t *bytes = src.row_bytes(ys.first);
    const std::size_t stride = static_cast<std::size_t>(src.def()->rowbytes);
#if defined(__SSE2__)
    using box_span_sum::Lanes;
    using row_terms::PixelTerms;
    const __m128i w_first = _mm_set1_epi32(static_cast<int>(xs.w_first));
    const __m128i w_last = _mm_set1_epi32(static_cast<int>(xs.w_last));
    const __m128i whole = _mm_set1_epi32(static_cast<int>(kWholePixel));
    Lanes box[R];
    __m128i t[R];
    for (A_long j = ys.first; j <= ys.last; ++j, bytes += stride) {
        const Pixel *row = reinterpret_cast<const Pixel *>(bytes);
        const __m128i wy = _mm_set1_epi32(static_cast<int>(ys.Weight(j)));
        PixelTerms<Pixel, kWeighting>(row[xs.first], t);
        for (int r = 0; r < R; ++r) box[r].Add(t[r], w_first, wy);
        if (xs.last == xs.first) continue;
        for (A_long i = xs.first + 1; i < xs.last; ++i) {
            PixelTerms<Pixel, kWeighting>(row[i], t);
            for (int r = 0; r < R; ++r) box[r].Add(t[r], whole, wy);
        }
        PixelTerms<Pixel, kWeighting>(row[xs.last], t);
        for (int r = 0; r < R; ++r) box[r].Add(t[r], w_last, wy);
    }
    for (int r = 0; r < R; ++r) box[r].Store(out + 4 * r);
#else
    for (int k = 0; k < T::kCount; ++k) out[k] = 0;
    for (A_long j = ys.first; j <= ys.last; ++j, bytes += stride) {
        const Pixel *row = reinterpret_cast<const Pixel *>(bytes);
        uint64_t line[T::kCount] = {};
        for (A_long i = xs.first; i <= xs.last; ++i) {
            const uint64_t w = xs.Weight(i);
            uint32_t t[T::kCount];
            T::Of(row[i], t);
            for (int k = 0; k < T::kCount; ++k) line[k] += w * t[k];
        }
        const uint64_t wy = ys.Weight(j);
        for (int k = 0; k < T::kCount; ++k) out[k] += wy * line[k];
    }
#endif
}

}  // namespace simhost
