// The exact weighted sums of a box's terms read straight from the world, for
// boxes of at most kMaxExactBoxPixels pixels, as every small box is summed:
// a row's pixels between its first and its last are covered whole (a shift
// rather than a product), and a row's sums are weighted by the row's own
// coverage once. With SSE2 one pixel's terms are one or two registers of
// four 32-bit lanes, weighted two lanes to a 64-bit product.
#pragma once

#include <cstddef>
#include <cstdint>

#include "BoxSpan.h"
#include "RowTerms.h"
#include "simhost/World.h"

namespace simhost {

#if defined(__SSE2__)
namespace box_span_sum {

// The low and the high 32 bits of each 64-bit lane of v times w (below 2^32
// each), added to even (lanes 0, 2 of the terms) and odd (lanes 1, 3).
struct Lanes {
    __m128i even = _mm_setzero_si128(), odd = _mm_setzero_si128();

    // terms (four 32-bit lanes) times w, at most 2^16.
    void AddWeighted(__m128i terms, __m128i w) {
        even = _mm_add_epi64(even, _mm_mul_epu32(terms, w));
        odd = _mm_add_epi64(odd, _mm_mul_epu32(_mm_srli_epi64(terms, 32), w));
    }
    // Four 32-bit lanes of terms of whole pixels, times kWholePixel.
    void AddWhole(__m128i sums) {
        const __m128i low = _mm_set_epi32(0, -1, 0, -1);
        even = _mm_add_epi64(even, _mm_slli_epi64(_mm_and_si128(sums, low), 16));
        odd = _mm_add_epi64(odd, _mm_slli_epi64(_mm_srli_epi64(sums, 32), 16));
    }
    // Each lane of line (below 2^48) times w (at most 2^16).
    static __m128i Times(__m128i line, __m128i w) {
        return _mm_add_epi64(_mm_mul_epu32(line, w), _mm_slli_epi64(_mm_mul_epu32(_mm_srli_epi64(line, 32), w), 32));
    }
    void AddRow(const Lanes &line, __m128i w) {
        even = _mm_add_epi64(even, Times(line.even, w));
        odd = _mm_add_epi64(odd, Times(line.odd, w));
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
    Lanes box[R];
    for (A_long j = ys.first; j <= ys.last; ++j, bytes += stride) {
        const Pixel *row = reinterpret_cast<const Pixel *>(bytes);
        // Each lane of a row's sums stays below 2^48: at most 65536
        // pixels, each term below 2^16 times a weight of at most 2^16.
        Lanes line[R];
        __m128i t[R];
        PixelTerms<Pixel, kWeighting>(row[xs.first], t);
        for (int r = 0; r < R; ++r) line[r].AddWeighted(t[r], w_first);
        if (xs.last > xs.first) {
            // Whole pixels' terms, below 2^16 each, sum below 2^32 per lane.
            __m128i whole[R];
            for (int r = 0; r < R; ++r) whole[r] = _mm_setzero_si128();
            for (A_long i = xs.first + 1; i < xs.last; ++i) {
                PixelTerms<Pixel, kWeighting>(row[i], t);
                for (int r = 0; r < R; ++r) whole[r] = _mm_add_epi32(whole[r], t[r]);
            }
            PixelTerms<Pixel, kWeighting>(row[xs.last], t);
            for (int r = 0; r < R; ++r) {
                line[r].AddWeighted(t[r], w_last);
                line[r].AddWhole(whole[r]);
            }
        }
        const __m128i wy = _mm_set1_epi32(static_cast<int>(ys.Weight(j)));
        for (int r = 0; r < R; ++r) box[r].AddRow(line[r], wy);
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
