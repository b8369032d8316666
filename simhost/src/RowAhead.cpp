#include "RowAhead.h"

#include <cstring>

// Built for AVX2 and chosen at run time. Not on Windows: GCC there does not
// align the stack for 32-byte registers it spills, and an aligned spill
// faults (the simulated host runs under Wine in the Windows tests).
#if defined(__x86_64__) && !defined(_WIN32)
#define SIMHOST_AHEAD_AVX2 1
#include <immintrin.h>
#define SIMHOST_AVX2 [[gnu::target("avx2")]]
#else
#define SIMHOST_AHEAD_AVX2 0
#endif

namespace simhost {

bool &AheadSwitch() {
#if SIMHOST_AHEAD_AVX2
    static bool on = __builtin_cpu_supports("avx2");
#else
    static bool on = false;
#endif
    return on;
}

#if SIMHOST_AHEAD_AVX2
namespace {

constexpr int kMaxColumns = kAheadSamples + kAheadColumns - 1;

// A pixel's channels, alpha first, as four 32-bit lanes.
SIMHOST_AVX2 inline __m128i Channels8(const uint8_t *p) {
    int32_t word;
    std::memcpy(&word, p, sizeof word);
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(word));
}

SIMHOST_AVX2 inline __m128i Channels16(const uint8_t *p) {
    return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
}

// Alpha, and each colour times alpha (below 2^32 as unsigned lanes).
SIMHOST_AVX2 inline __m128i ByAlpha(__m128i v) {
    return _mm_mullo_epi32(v, _mm_blend_epi32(_mm_shuffle_epi32(v, 0), _mm_set1_epi32(1), 0x1));
}

SIMHOST_AVX2 inline __m256d Weighted(__m128i terms, __m256d w) { return _mm256_mul_pd(_mm256_cvtepi32_pd(terms), w); }

// The sums of a box from its columns' sums col[0 .. kColumns), by the
// weights across; every partial sum is an integer below 2^53, so exact.
template <int kColumns>
SIMHOST_AVX2 inline __m256d BoxSum(const __m256d *col, __m256d w_first, __m256d w_last) {
    __m256d sum = _mm256_mul_pd(col[0], w_first);
    if constexpr (kColumns > 1) {
        const __m256d whole = _mm256_set1_pd(65536.0);
        for (int i = 1; i + 1 < kColumns; ++i) sum = _mm256_add_pd(sum, _mm256_mul_pd(col[i], whole));
        sum = _mm256_add_pd(sum, _mm256_mul_pd(col[kColumns - 1], w_last));
    }
    return sum;
}

// A double holding an integer in [0, 2^52) as that integer.
SIMHOST_AVX2 inline __m256i ToInteger(__m256d v) {
    const __m256d two52 = _mm256_set1_pd(0x1p52);
    return _mm256_xor_si256(_mm256_castpd_si256(_mm256_add_pd(v, two52)), _mm256_castpd_si256(two52));
}

// Each column's sums down the box's rows, weighted by their coverage: the
// box's terms, alpha first, each colour times alpha; at 16 bits in two
// halves, the low 16 bits of each term (lo) and the high (hi, alpha's 0).
SIMHOST_AVX2 void ColumnSums8(const AheadBoxes &b, __m256d col[]) {
    const int n = b.samples + b.columns - 1;
    __m256d wy[kAheadRows];
    for (int j = 0; j < b.row_count; ++j) wy[j] = _mm256_set1_pd(b.wy[j]);
    for (int c = 0; c < n; ++c) {
        const std::size_t at = static_cast<std::size_t>(b.first + c) * sizeof(PF_Pixel);
        __m256d sum = Weighted(ByAlpha(Channels8(b.rows[0] + at)), wy[0]);
        for (int j = 1; j < b.row_count; ++j) {
            sum = _mm256_add_pd(sum, Weighted(ByAlpha(Channels8(b.rows[j] + at)), wy[j]));
        }
        col[c] = sum;
    }
}

SIMHOST_AVX2 void ColumnSums16(const AheadBoxes &b, __m256d lo[], __m256d hi[]) {
    const int n = b.samples + b.columns - 1;
    const __m128i low_bits = _mm_set1_epi32(0xFFFF);
    __m256d wy[kAheadRows];
    for (int j = 0; j < b.row_count; ++j) wy[j] = _mm256_set1_pd(b.wy[j]);
    for (int c = 0; c < n; ++c) {
        const std::size_t at = static_cast<std::size_t>(b.first + c) * sizeof(PF_Pixel16);
        __m256d sum_lo = _mm256_setzero_pd(), sum_hi = _mm256_setzero_pd();
        for (int j = 0; j < b.row_count; ++j) {
            const __m128i t = ByAlpha(Channels16(b.rows[j] + at));
            sum_lo = _mm256_add_pd(sum_lo, Weighted(_mm_and_si128(t, low_bits), wy[j]));
            sum_hi = _mm256_add_pd(sum_hi, Weighted(_mm_srli_epi32(t, 16), wy[j]));
        }
        lo[c] = sum_lo, hi[c] = sum_hi;
    }
}

// The 8-bit samples from their columns' sums.
template <int kColumns>
SIMHOST_AVX2 uint32_t Rounded8(const AheadBoxes &b, const __m256d col[], PF_Pixel out[]) {
    const __m256d w_first = _mm256_set1_pd(b.w_first), w_last = _mm256_set1_pd(b.w_last);
    const __m256d area = _mm256_set1_pd(static_cast<double>(b.area));
    const __m256d half = _mm256_set1_pd(0.5), one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
    uint32_t plain = 0;
    for (int s = 0; s < b.samples; ++s) {
        // Sums: alpha, then each colour times alpha; divided by the area and by alpha's sum.
        const __m256d sum = BoxSum<kColumns>(col + s, w_first, w_last);
        if (_mm256_cvtsd_f64(sum) == 0) {
            plain |= uint32_t{1} << s;
            continue;
        }
        const __m256d d = _mm256_blend_pd(_mm256_permute4x64_pd(sum, 0), area, 0x1);
        // floor(n / d + 1/2) from the rounded quotient, put right by one step:
        // 2n + d - 2dq lies in [0, 2d) for the right q (all exact, below 2^53).
        __m256d q = _mm256_round_pd(_mm256_add_pd(_mm256_div_pd(sum, d), half), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256d twice_d = _mm256_add_pd(d, d);
        const __m256d rest = _mm256_sub_pd(_mm256_add_pd(_mm256_add_pd(sum, sum), d), _mm256_mul_pd(twice_d, q));
        q = _mm256_add_pd(q, _mm256_and_pd(_mm256_cmp_pd(rest, twice_d, _CMP_GE_OQ), one));
        q = _mm256_sub_pd(q, _mm256_and_pd(_mm256_cmp_pd(rest, zero, _CMP_LT_OQ), one));
        // Each at most 255 (an average of 8-bit values): packed to bytes, alpha first.
        const __m128i v = _mm256_cvttpd_epi32(q);
        const int word = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(v, v), v));
        static_assert(sizeof word == sizeof out[s]);
        std::memcpy(&out[s], &word, sizeof word);
    }
    return plain;
}

// The 16-bit samples from their columns' sums.
template <int kColumns>
SIMHOST_AVX2 uint32_t Rounded16(const AheadBoxes &b, const __m256d lo[], const __m256d hi[], PF_Pixel16 out[]) {
    const __m256d w_first = _mm256_set1_pd(b.w_first), w_last = _mm256_set1_pd(b.w_last);
    const __m256d area = _mm256_set1_pd(static_cast<double>(b.area)), half = _mm256_set1_pd(0.5);
    const __m256i area_int = _mm256_set1_epi64x(static_cast<long long>(b.area)), full = _mm256_set1_epi64x(32768);
    const __m256i one = _mm256_set1_epi64x(1), zero = _mm256_setzero_si256();
    const __m256i low_dwords = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    uint32_t plain = 0;
    for (int s = 0; s < b.samples; ++s) {
        const __m256d sum_lo = BoxSum<kColumns>(lo + s, w_first, w_last);
        const __m256d sum_hi = BoxSum<kColumns>(hi + s, w_first, w_last);
        if (_mm256_cvtsd_f64(sum_lo) == 0) {
            plain |= uint32_t{1} << s;
            continue;
        }
        // Alpha by the area, each colour by alpha's sum d: q from the
        // quotient in doubles (within 2^-30 of n / d), then put right by the
        // remainder 2n + d - 2dq, which lies in [-2d, 4d) and so is exact in
        // 64-bit lanes modulo 2^64, as RoundHalfUp's.
        const __m256d d = _mm256_blend_pd(_mm256_permute4x64_pd(sum_lo, 0), area, 0x1);
        const __m256d estimate =
            _mm256_div_pd(_mm256_add_pd(sum_lo, _mm256_mul_pd(sum_hi, _mm256_set1_pd(65536.0))), d);
        __m256i q = _mm256_cvtepu32_epi64(_mm256_cvttpd_epi32(_mm256_add_pd(estimate, half)));
        const __m256i n_lo = ToInteger(sum_lo), n_hi = ToInteger(sum_hi);
        const __m256i n64 = _mm256_add_epi64(n_lo, _mm256_slli_epi64(n_hi, 16));
        const __m256i d64 = _mm256_blend_epi32(_mm256_permute4x64_epi64(n_lo, 0), area_int, 0x3);
        const __m256i dq = _mm256_add_epi64(_mm256_mul_epu32(d64, q),
                                            _mm256_slli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(d64, 32), q), 32));
        const __m256i twice_d = _mm256_add_epi64(d64, d64);
        const __m256i rest =
            _mm256_sub_epi64(_mm256_add_epi64(_mm256_add_epi64(n64, n64), d64), _mm256_add_epi64(dq, dq));
        q = _mm256_sub_epi64(q, _mm256_cmpgt_epi64(rest, _mm256_sub_epi64(twice_d, one)));  // rest >= 2d: one up
        q = _mm256_add_epi64(q, _mm256_cmpgt_epi64(zero, rest));                            // rest < 0: one down
        // At most full scale, then the four channels as 16 bits, alpha first.
        q = _mm256_blendv_epi8(q, full, _mm256_cmpgt_epi64(q, full));
        const __m128i v = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(q, low_dwords));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(&out[s]), _mm_packus_epi32(v, v));
    }
    return plain;
}

// The samples from their columns' sums, by a kernel for the box's width.
SIMHOST_AVX2 uint32_t Rounded8For(const AheadBoxes &b, const __m256d col[], PF_Pixel out[]) {
    static_assert(kAheadColumns == 8);
    switch (b.columns) {
        case 1: return Rounded8<1>(b, col, out);
        case 2: return Rounded8<2>(b, col, out);
        case 3: return Rounded8<3>(b, col, out);
        case 4: return Rounded8<4>(b, col, out);
        case 5: return Rounded8<5>(b, col, out);
        case 6: return Rounded8<6>(b, col, out);
        case 7: return Rounded8<7>(b, col, out);
        default: return Rounded8<8>(b, col, out);
    }
}

SIMHOST_AVX2 uint32_t Rounded16For(const AheadBoxes &b, const __m256d lo[], const __m256d hi[], PF_Pixel16 out[]) {
    switch (b.columns) {
        case 1: return Rounded16<1>(b, lo, hi, out);
        case 2: return Rounded16<2>(b, lo, hi, out);
        case 3: return Rounded16<3>(b, lo, hi, out);
        case 4: return Rounded16<4>(b, lo, hi, out);
        case 5: return Rounded16<5>(b, lo, hi, out);
        case 6: return Rounded16<6>(b, lo, hi, out);
        case 7: return Rounded16<7>(b, lo, hi, out);
        default: return Rounded16<8>(b, lo, hi, out);
    }
}

}  // namespace

SIMHOST_AVX2 uint32_t SampleAhead8(const AheadBoxes &b, PF_Pixel out[]) {
    __m256d col[kMaxColumns];
    ColumnSums8(b, col);
    return Rounded8For(b, col, out);
}

SIMHOST_AVX2 uint32_t SampleAhead16(const AheadBoxes &b, PF_Pixel16 out[]) {
    __m256d lo[kMaxColumns], hi[kMaxColumns];
    ColumnSums16(b, lo, hi);
    return Rounded16For(b, lo, hi, out);
}
#else
// Never called (AheadSwitch is off): every sample left to the sampler.
uint32_t SampleAhead8(const AheadBoxes &b, PF_Pixel *) { return b.samples >= 32 ? ~0u : (1u << b.samples) - 1; }
uint32_t SampleAhead16(const AheadBoxes &b, PF_Pixel16 *) { return SampleAhead8(b, nullptr); }
#endif

}  // namespace simhost
