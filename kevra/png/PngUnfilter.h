// PNG's row filters undone in place, as libpng undoes them, for pixels of 4
// bytes (RGBA, 8 bits) and 8 bytes (RGBA, 16 bits). libpng's own unfiltering
// is plain C, one byte at a time (about 35 ms of a 4K frame's 160 ms
// decode); here a pixel is a step of SSE2 (bench/README.md, "Distance to
// the floor").
#pragma once

#include <cstddef>

namespace kevra {

// Row `row` of `bytes` bytes (its filter type's byte not among them), whose
// row above, already unfiltered, is `prior` (all zero for the first row),
// unfiltered with filter type `filter` (0 to 4) for pixels of `pixel_bytes`
// (4 or 8) bytes. False, the row untouched, for any other filter type or
// pixel size.
bool UnfilterRow(unsigned filter, unsigned char *row, const unsigned char *prior, std::size_t bytes,
                 unsigned pixel_bytes);

}  // namespace kevra
