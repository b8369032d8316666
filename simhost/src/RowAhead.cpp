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

// The sums of each box from its columns' sums col[s .. s + columns), by the
// weights across; every partial sum is an integer below 2^53, so exact.
SIMHOST_AVX2 inline __m256d BoxSum(const __m256d *col, int columns, __m256d w_first, __m256d w_last) {
    __m256d sum = _mm256_mul_pd(col[0], w_first);
    if (columns == 1) return sum;
    const __m256d whole = _mm256_set1_pd(65536.0);
    for (int i = 1; i + 1 < columns; ++i) sum = _mm256_add_pd(sum, _mm256_mul_pd(col[i], whole));
    return _mm256_add_pd(sum, _mm256_mul_pd(col[columns - 1], w_last));
}

// A double holding an integer in [0, 2^52) as that integer.
SIMHOST_AVX2 inline __m256i ToInteger(__m256d v) {
    const __m256d two52 = _mm256_set1_pd(0x1p52);
    return _mm256_xor_si256(_mm256_castpd_si256(_mm256_add_pd(v, two52)), _mm256_castpd_si256(two52));
}

}  // namespace

SIMHOST_AVX2 uint32_t SampleAhead8(const AheadBoxes &b, PF_Pixel out[]) {
    __m256d col[kMaxColumns];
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
    const __m256d w_first = _mm256_set1_pd(b.w_first), w_last = _mm256_set1_pd(b.w_last);
    const __m256d area = _mm256_set1_pd(static_cast<double>(b.area));
    const __m256d half = _mm256_set1_pd(0.5), one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
    uint32_t plain = 0;
    for (int s = 0; s < b.samples; ++s) {
        // Sums: alpha, then each colour times alpha; divided by the area and by alpha's sum.
        const __m256d sum = BoxSum(col + s, b.columns, w_first, w_last);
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

SIMHOST_AVX2 void SumAhead16(const AheadBoxes &b, uint64_t sums[][8]) {
    // Each column's terms in two halves: alpha and the low 16 bits of each
    // colour times alpha; 0 and their high 16 bits.
    __m256d lo[kMaxColumns], hi[kMaxColumns];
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
    const __m256d w_first = _mm256_set1_pd(b.w_first), w_last = _mm256_set1_pd(b.w_last);
    for (int s = 0; s < b.samples; ++s) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(sums[s]),
                            ToInteger(BoxSum(lo + s, b.columns, w_first, w_last)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(sums[s] + 4),
                            ToInteger(BoxSum(hi + s, b.columns, w_first, w_last)));
    }
}
#else
uint32_t SampleAhead8(const AheadBoxes &b, PF_Pixel *) { return b.samples >= 32 ? ~0u : (1u << b.samples) - 1; }
void SumAhead16(const AheadBoxes &b, uint64_t sums[][8]) {
    for (int s = 0; s < b.samples; ++s) std::memset(sums[s], 0, sizeof sums[s]);  // no alpha: none made here
}
#endif

}  // namespace simhost
