#include "png/PngFilters.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// 32 bytes at a time where the processor has AVX2 (chosen at run time).
#if defined(__x86_64__) && !defined(_WIN32)
#define KEVRA_FILTERS_AVX2 1
#include <immintrin.h>
#define KEVRA_AVX2 [[gnu::target("avx2")]]
#else
#define KEVRA_FILTERS_AVX2 0
#endif

namespace kevra {
namespace {

// One byte filtered: x is the byte, a the one a pixel to the left, b the
// one above, c the one above a (zero where the row or frame has none).
template <PngFilter F>
inline uint8_t Residual(uint8_t x, uint8_t a, uint8_t b, uint8_t c) {
    if constexpr (F == PngFilter::kNone) {
        return x;
    } else if constexpr (F == PngFilter::kSub) {
        return static_cast<uint8_t>(x - a);
    } else if constexpr (F == PngFilter::kUp) {
        return static_cast<uint8_t>(x - b);
    } else if constexpr (F == PngFilter::kAverage) {
        return static_cast<uint8_t>(x - ((a + b) >> 1));
    } else {
        const int p = a + b - c;
        const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
        const uint8_t predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        return static_cast<uint8_t>(x - predicted);
    }
}

// A filtered byte read as signed, its magnitude.
inline uint32_t Magnitude(uint8_t v) { return v < 128 ? v : 256u - v; }

#if defined(__SSE2__)
// Sixteen bytes at a time, the same arithmetic as Residual.
inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}
inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }
inline __m128i LessEqual(__m128i a, __m128i b) { return _mm_cmpeq_epi8(_mm_min_epu8(a, b), a); }

// Paeth's predictor in bytes: pa = |b - c| and pb = |a - c| fit; pc =
// |(a - c) + (b - c)| is pa + pb when the two differences have the same
// sign, else |pa - pb|. The sum saturates at 255, which only happens when pc
// exceeds both pa and pb, and it is only compared with them.
inline __m128i PaethPredictor(__m128i a, __m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i pa = AbsDiff(b, c), pb = AbsDiff(a, c);
    const __m128i b_not_below = _mm_cmpeq_epi8(_mm_subs_epu8(c, b), zero);
    const __m128i a_not_below = _mm_cmpeq_epi8(_mm_subs_epu8(c, a), zero);
    const __m128i same_sign = _mm_cmpeq_epi8(a_not_below, b_not_below);
    const __m128i pc = Select(same_sign, _mm_adds_epu8(pa, pb), AbsDiff(pa, pb));
    const __m128i take_a = _mm_and_si128(LessEqual(pa, pb), LessEqual(pa, pc));
    return Select(take_a, a, Select(LessEqual(pb, pc), b, c));
}

template <PngFilter F>
inline __m128i Residual(__m128i x, __m128i a, __m128i b, __m128i c) {
    if constexpr (F == PngFilter::kNone) {
        return x;
    } else if constexpr (F == PngFilter::kSub) {
        return _mm_sub_epi8(x, a);
    } else if constexpr (F == PngFilter::kUp) {
        return _mm_sub_epi8(x, b);
    } else if constexpr (F == PngFilter::kAverage) {
        // pavgb rounds up; the filter's average rounds down.
        const __m128i floor = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
        return _mm_sub_epi8(x, floor);
    } else {
        return _mm_sub_epi8(x, PaethPredictor(a, b, c));
    }
}

inline __m128i Magnitude(__m128i v) { return _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v)); }
inline __m128i Load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
#endif

#if KEVRA_FILTERS_AVX2
// The same in 32 bytes.
KEVRA_AVX2 inline __m256i Select(__m256i mask, __m256i yes, __m256i no) {
    return _mm256_or_si256(_mm256_and_si256(mask, yes), _mm256_andnot_si256(mask, no));
}
KEVRA_AVX2 inline __m256i AbsDiff(__m256i a, __m256i b) {
    return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}
KEVRA_AVX2 inline __m256i LessEqual(__m256i a, __m256i b) { return _mm256_cmpeq_epi8(_mm256_min_epu8(a, b), a); }

KEVRA_AVX2 inline __m256i PaethPredictor(__m256i a, __m256i b, __m256i c) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i pa = AbsDiff(b, c), pb = AbsDiff(a, c);
    const __m256i b_not_below = _mm256_cmpeq_epi8(_mm256_subs_epu8(c, b), zero);
    const __m256i a_not_below = _mm256_cmpeq_epi8(_mm256_subs_epu8(c, a), zero);
    const __m256i same_sign = _mm256_cmpeq_epi8(a_not_below, b_not_below);
    const __m256i pc = Select(same_sign, _mm256_adds_epu8(pa, pb), AbsDiff(pa, pb));
    const __m256i take_a = _mm256_and_si256(LessEqual(pa, pb), LessEqual(pa, pc));
    return Select(take_a, a, Select(LessEqual(pb, pc), b, c));
}

template <PngFilter F>
KEVRA_AVX2 inline __m256i Residual(__m256i x, __m256i a, __m256i b, __m256i c) {
    if constexpr (F == PngFilter::kNone) {
        return x;
    } else if constexpr (F == PngFilter::kSub) {
        return _mm256_sub_epi8(x, a);
    } else if constexpr (F == PngFilter::kUp) {
        return _mm256_sub_epi8(x, b);
    } else if constexpr (F == PngFilter::kAverage) {
        const __m256i floor =
            _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
        return _mm256_sub_epi8(x, floor);
    } else {
        return _mm256_sub_epi8(x, PaethPredictor(a, b, c));
    }
}

KEVRA_AVX2 inline __m256i Magnitude(__m256i v) {
    return _mm256_min_epu8(v, _mm256_sub_epi8(_mm256_setzero_si256(), v));
}
KEVRA_AVX2 inline __m256i Load32(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }

// Bytes from i (past the first pixel) filtered 32 at a time, as many as
// whole blocks go; where it stopped.
template <PngFilter F>
KEVRA_AVX2 std::size_t FilterWide(const uint8_t *x, const uint8_t *up, std::size_t n, std::size_t bpp, uint8_t *out,
                                  std::size_t i) {
    for (; i + 32 <= n; i += 32) {
        const __m256i r = Residual<F>(Load32(x + i), Load32(x + i - bpp), Load32(up + i), Load32(up + i - bpp));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), r);
    }
    return i;
}

// Every filter's sum of magnitudes over bytes from i, 32 at a time, added
// to sum; where it stopped.
KEVRA_AVX2 std::size_t SumWide(const uint8_t *x, const uint8_t *up, std::size_t n, std::size_t bpp, std::size_t i,
                               uint64_t *sum) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i acc[5] = {zero, zero, zero, zero, zero};
    for (; i + 32 <= n; i += 32) {
        const __m256i xv = Load32(x + i), a = Load32(x + i - bpp), b = Load32(up + i), c = Load32(up + i - bpp);
        acc[0] = _mm256_add_epi64(acc[0], _mm256_sad_epu8(Magnitude(xv), zero));
        acc[1] = _mm256_add_epi64(acc[1], _mm256_sad_epu8(Magnitude(Residual<PngFilter::kSub>(xv, a, b, c)), zero));
        acc[2] = _mm256_add_epi64(acc[2], _mm256_sad_epu8(Magnitude(Residual<PngFilter::kUp>(xv, a, b, c)), zero));
        acc[3] = _mm256_add_epi64(acc[3], _mm256_sad_epu8(Magnitude(Residual<PngFilter::kAverage>(xv, a, b, c)), zero));
        acc[4] = _mm256_add_epi64(acc[4], _mm256_sad_epu8(Magnitude(Residual<PngFilter::kPaeth>(xv, a, b, c)), zero));
    }
    for (int f = 0; f < 5; ++f) {
        uint64_t lanes[4];
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(lanes), acc[f]);
        sum[f] += lanes[0] + lanes[1] + lanes[2] + lanes[3];
    }
    return i;
}
#endif

// Visits the row's bytes: head(i) for the first pixel (no left neighbour),
// then wide(i), which takes blocks of 32 bytes from i where AVX2 serves
// and returns where it stopped, block(i) for 16 bytes from i where vectors
// serve, body(i) for the rest.
template <typename Head, typename Wide, typename Block, typename Body>
inline void ForEachByte(std::size_t n, std::size_t bpp, Head head, [[maybe_unused]] Wide wide,
                        [[maybe_unused]] Block block, Body body) {
    std::size_t i = 0;
    for (; i < bpp && i < n; ++i) head(i);
#if KEVRA_FILTERS_AVX2
    if (PngFiltersWide()) i = wide(i);
#endif
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) block(i);
#endif
    for (; i < n; ++i) body(i);
}

template <PngFilter F>
void FilterWith(const uint8_t *x, const uint8_t *up, std::size_t n, std::size_t bpp, uint8_t *out) {
    if constexpr (F == PngFilter::kNone) {
        std::memcpy(out, x, n);
    } else {
        ForEachByte(
            n, bpp, [&](std::size_t i) { out[i] = Residual<F>(x[i], 0, up[i], 0); },
            [&]([[maybe_unused]] std::size_t i) {
#if KEVRA_FILTERS_AVX2
                return FilterWide<F>(x, up, n, bpp, out, i);
#else
                return i;
#endif
            },
            [&]([[maybe_unused]] std::size_t i) {
#if defined(__SSE2__)
                const __m128i r = Residual<F>(Load(x + i), Load(x + i - bpp), Load(up + i), Load(up + i - bpp));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), r);
#endif
            },
            [&](std::size_t i) { out[i] = Residual<F>(x[i], x[i - bpp], up[i], up[i - bpp]); });
    }
}

}  // namespace

bool &PngFiltersWide() {
#if KEVRA_FILTERS_AVX2
    static bool on = __builtin_cpu_supports("avx2");
#else
    static bool on = false;
#endif
    return on;
}

void FilterPngRow(PngFilter filter, const uint8_t *x, const uint8_t *up, std::size_t n, std::size_t bpp, uint8_t *out) {
    switch (filter) {
        case PngFilter::kNone: FilterWith<PngFilter::kNone>(x, up, n, bpp, out); return;
        case PngFilter::kSub: FilterWith<PngFilter::kSub>(x, up, n, bpp, out); return;
        case PngFilter::kUp: FilterWith<PngFilter::kUp>(x, up, n, bpp, out); return;
        case PngFilter::kAverage: FilterWith<PngFilter::kAverage>(x, up, n, bpp, out); return;
        case PngFilter::kPaeth: FilterWith<PngFilter::kPaeth>(x, up, n, bpp, out); return;
    }
}

PngFilter ChoosePngFilter(const uint8_t *x, const uint8_t *up, std::size_t n, std::size_t bpp, uint64_t *sums) {
    // Every filter's sum in one pass over the row, none of them stored.
    uint64_t sum[5] = {};
    auto add = [&](uint8_t xi, uint8_t a, uint8_t b, uint8_t c) {
        sum[0] += Magnitude(Residual<PngFilter::kNone>(xi, a, b, c));
        sum[1] += Magnitude(Residual<PngFilter::kSub>(xi, a, b, c));
        sum[2] += Magnitude(Residual<PngFilter::kUp>(xi, a, b, c));
        sum[3] += Magnitude(Residual<PngFilter::kAverage>(xi, a, b, c));
        sum[4] += Magnitude(Residual<PngFilter::kPaeth>(xi, a, b, c));
    };
#if defined(__SSE2__)
    // psadbw against zero adds each half's 8 magnitudes into a 64-bit lane.
    const __m128i zero = _mm_setzero_si128();
    __m128i acc[5] = {zero, zero, zero, zero, zero};
#endif
    ForEachByte(
        n, bpp, [&](std::size_t i) { add(x[i], 0, up[i], 0); },
        [&]([[maybe_unused]] std::size_t i) {
#if KEVRA_FILTERS_AVX2
            return SumWide(x, up, n, bpp, i, sum);
#else
            return i;
#endif
        },
        [&]([[maybe_unused]] std::size_t i) {
#if defined(__SSE2__)
            const __m128i xv = Load(x + i), a = Load(x + i - bpp), b = Load(up + i), c = Load(up + i - bpp);
            acc[0] = _mm_add_epi64(acc[0], _mm_sad_epu8(Magnitude(xv), zero));
            acc[1] = _mm_add_epi64(acc[1], _mm_sad_epu8(Magnitude(Residual<PngFilter::kSub>(xv, a, b, c)), zero));
            acc[2] = _mm_add_epi64(acc[2], _mm_sad_epu8(Magnitude(Residual<PngFilter::kUp>(xv, a, b, c)), zero));
            acc[3] = _mm_add_epi64(acc[3], _mm_sad_epu8(Magnitude(Residual<PngFilter::kAverage>(xv, a, b, c)), zero));
            acc[4] = _mm_add_epi64(acc[4], _mm_sad_epu8(Magnitude(Residual<PngFilter::kPaeth>(xv, a, b, c)), zero));
#endif
        },
        [&](std::size_t i) { add(x[i], x[i - bpp], up[i], up[i - bpp]); });
#if defined(__SSE2__)
    for (int f = 0; f < 5; ++f) {
        uint64_t lanes[2];
        _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), acc[f]);
        sum[f] += lanes[0] + lanes[1];
    }
#endif
    int best = 0;
    for (int f = 1; f < 5; ++f) {
        if (sum[f] < sum[best]) best = f;
    }
    if (sums != nullptr) std::memcpy(sums, sum, sizeof sum);
    return static_cast<PngFilter>(best);
}

}  // namespace kevra
