#include "png/Adler32.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kevra {
namespace {

constexpr uint32_t kBase = 65521;
// The most bytes whose sums cannot overflow 32 bits before reducing, as zlib's NMAX.
constexpr std::size_t kMaxRun = 5552;

}  // namespace

uint32_t Adler32(uint32_t adler, const uint8_t *data, std::size_t size) {
    uint64_t a = adler & 0xffff, b = adler >> 16;
    while (size > 0) {
        std::size_t run = size < kMaxRun ? size : kMaxRun;
        size -= run;
#if defined(__SSE2__)
        // For 16-byte blocks j = 0..k-1 with sums S_j: b grows by 16 * k * a
        // (a as the run started), by 16 * sum_j (k - 1 - j) * S_j (kept as
        // the running total of the block sums before each block), and by
        // each byte times 16 - i, its place from the block's end.
        const std::size_t blocks = run / 16;
        if (blocks > 0) {
            const __m128i zero = _mm_setzero_si128();
            const __m128i weights_lo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
            const __m128i weights_hi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
            __m128i sums = zero, before = zero, weighted = zero;
            for (std::size_t j = 0; j < blocks; ++j, data += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data));
                before = _mm_add_epi32(before, sums);
                sums = _mm_add_epi32(sums, _mm_sad_epu8(v, zero));
                weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights_lo));
                weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights_hi));
            }
            uint32_t lanes[3][4];
            _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes[0]), sums);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes[1]), before);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes[2]), weighted);
            auto total = [](const uint32_t *l) { return uint64_t{l[0]} + l[1] + l[2] + l[3]; };
            b += 16 * blocks * a + 16 * total(lanes[1]) + total(lanes[2]);
            a += total(lanes[0]);
            run -= blocks * 16;
        }
#endif
        for (; run > 0; --run) {
            a += *data++;
            b += a;
        }
        a %= kBase;
        b %= kBase;
    }
    return static_cast<uint32_t>(b << 16 | a);
}

}  // namespace kevra
