// The row filters and the filter choice against PNG's filter
// definitions written out byte by byte, over row lengths that leave every
// remainder after whole vectors (of 16 and, where the processor has AVX2,
// 32 bytes) and every pixel size PNG has, on random
// bytes and on bytes drawn from the extremes (where Paeth's distances and
// the average's carry are easiest to get wrong).
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "png/PngFilters.h"

namespace {

using kevra::PngFilter;

// PNG's filters byte by byte: a left, b above, c above-left, zero outside.
uint8_t Reference(PngFilter f, const std::vector<uint8_t> &x, const std::vector<uint8_t> &up, std::size_t i,
                  std::size_t bpp) {
    const int a = i >= bpp ? x[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
    int predicted = 0;
    switch (f) {
        case PngFilter::kNone: predicted = 0; break;
        case PngFilter::kSub: predicted = a; break;
        case PngFilter::kUp: predicted = b; break;
        case PngFilter::kAverage: predicted = (a + b) / 2; break;
        case PngFilter::kPaeth: {
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            break;
        }
    }
    return static_cast<uint8_t>(x[i] - predicted);
}

std::vector<uint8_t> Bytes(std::size_t n, bool extremes, std::mt19937 &random) {
    static const uint8_t kEdges[] = {0, 1, 2, 126, 127, 128, 129, 253, 254, 255};
    std::vector<uint8_t> v(n);
    for (uint8_t &b : v) b = extremes ? kEdges[random() % 10] : static_cast<uint8_t>(random());
    return v;
}

TEST(PngFilters, MatchTheSpecificationAtEveryLengthAndPixelSize) {
    std::mt19937 random(12);
    const std::size_t lengths[] = {1, 3, 7, 8, 15, 16, 17, 23, 24, 31, 32, 33, 47, 48, 63, 64, 65, 100, 255, 1000};
    const bool wide = kevra::PngFiltersWide();
    for (const std::size_t bpp : {1, 2, 3, 4, 6, 8})
        for (const bool on : {wide, false}) {
            kevra::PngFiltersWide() = on;
            for (std::size_t n : lengths) {
                if (n % bpp != 0 && n > bpp) n -= n % bpp;  // whole pixels, as rows are
                for (bool extremes : {false, true}) {
                    SCOPED_TRACE("bpp " + std::to_string(bpp) + ", " + std::to_string(n) + " bytes" +
                                 (extremes ? ", extremes" : "") + (on ? ", 32 at a time" : ""));
                    const std::vector<uint8_t> x = Bytes(n, extremes, random), up = Bytes(n, extremes, random);
                    uint64_t want_sums[5] = {};
                    for (int f = 0; f < 5; ++f) {
                        std::vector<uint8_t> got(n + 1, 0xAA);
                        kevra::FilterPngRow(static_cast<PngFilter>(f), x.data(), up.data(), n, bpp, got.data());
                        for (std::size_t i = 0; i < n; ++i) {
                            const uint8_t want = Reference(static_cast<PngFilter>(f), x, up, i, bpp);
                            ASSERT_EQ(got[i], want) << "filter " << f << ", byte " << i;
                            want_sums[f] += want < 128 ? want : 256 - want;
                        }
                        EXPECT_EQ(got[n], 0xAA) << "filter " << f << " wrote past the row";
                    }
                    uint64_t sums[5] = {};
                    const PngFilter chosen = kevra::ChoosePngFilter(x.data(), up.data(), n, bpp, sums);
                    int first_least = 0;
                    for (int f = 0; f < 5; ++f) {
                        EXPECT_EQ(sums[f], want_sums[f]) << "filter " << f;
                        if (want_sums[f] < want_sums[first_least]) first_least = f;
                    }
                    EXPECT_EQ(static_cast<int>(chosen), first_least);
                }
            }
        }
    kevra::PngFiltersWide() = wide;
}

// Ties go to the first filter in type order, as libpng's choice does: a row
// equal to the one above is Up's (all zeros), and an all-zero row None's.
TEST(PngFilters, TiesGoToTheFirstFilter) {
    const std::vector<uint8_t> row(40, 77), zeros(40, 0);
    EXPECT_EQ(kevra::ChoosePngFilter(row.data(), row.data(), row.size(), 4), PngFilter::kUp);
    EXPECT_EQ(kevra::ChoosePngFilter(zeros.data(), zeros.data(), zeros.size(), 4), PngFilter::kNone);
}

}  // namespace
