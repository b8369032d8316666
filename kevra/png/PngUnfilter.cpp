#include "png/PngUnfilter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kevra {
namespace {

void UnfilterUp(unsigned char *row, const unsigned char *prior, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<unsigned char>(row[i] + prior[i]);
}

template <unsigned N>
void UnfilterSubBytes(unsigned char *row, std::size_t bytes) {
    for (std::size_t i = N; i < bytes; ++i) row[i] = static_cast<unsigned char>(row[i] + row[i - N]);
}

template <unsigned N>
void UnfilterAverageBytes(unsigned char *row, const unsigned char *prior, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
        const unsigned left = i >= N ? row[i - N] : 0;
        row[i] = static_cast<unsigned char>(row[i] + ((left + prior[i]) >> 1));
    }
}

template <unsigned N>
void UnfilterPaethBytes(unsigned char *row, const unsigned char *prior, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
        const int a = i >= N ? row[i - N] : 0;
        const int b = prior[i];
        const int c = i >= N ? prior[i - N] : 0;
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int nearest = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        row[i] = static_cast<unsigned char>(row[i] + nearest);
    }
}

#if defined(__SSE2__)

// A pixel of N (3, 4, 6 or 8) bytes in the low bytes of a register, the
// bytes above it zero; only its own N bytes are read and written. A pixel
// of 3 or 6 bytes is put together in an integer register: copied through
// the stack, its bytes' stores would stall the load that follows them.
template <unsigned N>
__m128i Load(const unsigned char *p) {
    if constexpr (N == 3) {
        std::uint16_t low;
        std::memcpy(&low, p, 2);
        return _mm_cvtsi32_si128(static_cast<int>(low | std::uint32_t{p[2]} << 16));
    } else if constexpr (N == 4) {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(v);
    } else if constexpr (N == 6) {
        std::uint32_t low;
        std::uint16_t high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + 4, 2);
        return _mm_cvtsi64_si128(static_cast<long long>(low | std::uint64_t{high} << 32));
    } else {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
    }
}

template <unsigned N>
void Store(unsigned char *p, __m128i v) {
    if constexpr (N == 3) {
        const std::uint32_t x = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
        const std::uint16_t low = static_cast<std::uint16_t>(x);
        std::memcpy(p, &low, 2);
        p[2] = static_cast<unsigned char>(x >> 16);
    } else if constexpr (N == 4) {
        const std::int32_t x = _mm_cvtsi128_si32(v);
        std::memcpy(p, &x, 4);
    } else if constexpr (N == 6) {
        const std::uint64_t x = static_cast<std::uint64_t>(_mm_cvtsi128_si64(v));
        const std::uint32_t low = static_cast<std::uint32_t>(x);
        const std::uint16_t high = static_cast<std::uint16_t>(x >> 32);
        std::memcpy(p, &low, 4);
        std::memcpy(p + 4, &high, 2);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
    }
}

// Each byte plus the byte a pixel to its left (0 for the first pixel).
template <unsigned N>
void UnfilterSubWide(unsigned char *row, std::size_t bytes) {
    __m128i left = _mm_setzero_si128();
    for (std::size_t i = 0; i < bytes; i += N) {
        left = _mm_add_epi8(Load<N>(row + i), left);
        Store<N>(row + i, left);
    }
}

// Each byte plus the floor of the mean of the byte to its left and the one
// above: _mm_avg_epu8 rounds up, so an odd sum gives back its one.
template <unsigned N>
void UnfilterAverageWide(unsigned char *row, const unsigned char *prior, std::size_t bytes) {
    const __m128i ones = _mm_set1_epi8(1);
    __m128i left = _mm_setzero_si128();
    for (std::size_t i = 0; i < bytes; i += N) {
        const __m128i above = Load<N>(prior + i);
        const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(left, above), _mm_and_si128(_mm_xor_si128(left, above), ones));
        left = _mm_add_epi8(Load<N>(row + i), mean);
        Store<N>(row + i, left);
    }
}

// Each byte plus the one of left (a), above (b) and above-left (c) nearest
// to a + b - c, ties to a, then b; in 16-bit lanes, where |a + b - 2c|
// fits.
template <unsigned N>
void UnfilterPaethWide(unsigned char *row, const unsigned char *prior, std::size_t bytes) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi16(0xff);
    auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    __m128i a = zero;
    __m128i c = zero;
    for (std::size_t i = 0; i < bytes; i += N) {
        const __m128i b = _mm_unpacklo_epi8(Load<N>(prior + i), zero);
        const __m128i bc = _mm_sub_epi16(b, c);
        const __m128i ac = _mm_sub_epi16(a, c);
        const __m128i pa = abs16(bc);
        const __m128i pb = abs16(ac);
        const __m128i pc = abs16(_mm_add_epi16(bc, ac));
        const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i not_b = _mm_cmpgt_epi16(pb, pc);
        const __m128i b_or_c = _mm_or_si128(_mm_andnot_si128(not_b, b), _mm_and_si128(not_b, c));
        const __m128i nearest = _mm_or_si128(_mm_andnot_si128(not_a, a), _mm_and_si128(not_a, b_or_c));
        const __m128i x = _mm_and_si128(_mm_add_epi16(_mm_unpacklo_epi8(Load<N>(row + i), zero), nearest), low);
        Store<N>(row + i, _mm_packus_epi16(x, zero));
        a = x;
        c = b;
    }
}

#endif

// Pixels of 1 and 2 bytes, whose every byte waits on the one just before
// it, gain nothing from a register's width: one byte at a time for them.
constexpr bool Wide(unsigned n) {
#if defined(__SSE2__)
    return n >= 3;
#else
    return n == 0;
#endif
}

template <unsigned N>
void UnfilterSub(unsigned char *row, std::size_t bytes) {
    if constexpr (Wide(N)) {
        UnfilterSubWide<N>(row, bytes);
    } else {
        UnfilterSubBytes<N>(row, bytes);
    }
}

template <unsigned N>
void UnfilterAverage(unsigned char *row, const unsigned char *prior, std::size_t bytes) {
    if constexpr (Wide(N)) {
        UnfilterAverageWide<N>(row, prior, bytes);
    } else {
        UnfilterAverageBytes<N>(row, prior, bytes);
    }
}

template <unsigned N>
void UnfilterPaeth(unsigned char *row, const unsigned char *prior, std::size_t bytes) {
    if constexpr (Wide(N)) {
        UnfilterPaethWide<N>(row, prior, bytes);
    } else {
        UnfilterPaethBytes<N>(row, prior, bytes);
    }
}

template <unsigned N>
bool Unfilter(unsigned filter, unsigned char *row, const unsigned char *prior, std::size_t bytes) {
    switch (filter) {
        case 0: return true;
        case 1: UnfilterSub<N>(row, bytes); return true;
        case 2: UnfilterUp(row, prior, bytes); return true;
        case 3: UnfilterAverage<N>(row, prior, bytes); return true;
        case 4: UnfilterPaeth<N>(row, prior, bytes); return true;
        default: return false;
    }
}

}  // namespace

bool UnfilterRow(unsigned filter, unsigned char *row, const unsigned char *prior, std::size_t bytes,
                 unsigned pixel_bytes) {
    if (pixel_bytes == 0 || bytes % pixel_bytes != 0) return false;
    switch (pixel_bytes) {
        case 1: return Unfilter<1>(filter, row, prior, bytes);
        case 2: return Unfilter<2>(filter, row, prior, bytes);
        case 3: return Unfilter<3>(filter, row, prior, bytes);
        case 4: return Unfilter<4>(filter, row, prior, bytes);
        case 6: return Unfilter<6>(filter, row, prior, bytes);
        case 8: return Unfilter<8>(filter, row, prior, bytes);
        default: return false;
    }
}

}  // namespace kevra
