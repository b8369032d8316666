// PNG's row filters (None, Sub, Up, Average, Paeth) and the usual choice
// among them, on rows as PNG stores them. Filtering works on bytes whatever
// the sample depth: bpp is the bytes of a whole pixel (1 to 8), and the row
// above the first is all zeros.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kevra {

enum class PngFilter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// Writes row x (n bytes) filtered with `filter` over up (the row above) to out (n bytes).
void FilterPngRow(PngFilter filter, const uint8_t *x, const uint8_t *up, std::size_t n, std::size_t bpp, uint8_t *out);

// The filter libpng chooses by default: the one whose bytes, read as signed,
// have the smallest sum of magnitudes (the first of equals, in type order).
// sums, when given, takes each filter's sum in type order.
PngFilter ChoosePngFilter(const uint8_t *x, const uint8_t *up, std::size_t n, std::size_t bpp,
                          uint64_t *sums = nullptr);

// Whether the filters take 32 bytes at a time (AVX2): on where the
// processor has it; tests turn it off to check the 16-byte path too.
bool &PngFiltersWide();

}  // namespace kevra
