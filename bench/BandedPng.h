// A PNG writer that compresses bands of rows on several threads, for
// measuring what the renderer's single-threaded libpng writer costs next to
// one that uses the machine (bench/png_bench.cpp). Each band is filtered
// with Sub and deflated on its own (zlib level 1, run-length matching) as a
// raw stream ended by a sync flush, so the bands join into one zlib stream;
// their Adler-32 checksums are combined. The output is an ordinary PNG.
#pragma once

#include <cstdint>
#include <vector>

namespace kevra_bench {

// rows[y] holds width RGBA pixels as PNG stores them (16-bit samples
// big-endian); bits is 8 or 16. Returns the whole file.
std::vector<uint8_t> EncodeBandedPng(const uint8_t *const *rows, int width, int height, int bits, int threads);

}  // namespace kevra_bench
