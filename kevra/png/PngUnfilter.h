// PNG's row filters undone in place, as libpng undoes them, for pixels of 1
// to 8 bytes (grey or palette, grey with alpha, RGB and RGBA, at 8 and 16
// bits). libpng's own unfiltering is plain C, one byte at a time (about 35
// ms of a 4K RGBA frame's 160 ms decode); here a pixel of 3 bytes or more
// is a step of SSE2 (bench/README.md, "Distance to the floor"). Pixels of 1
// and 2 bytes are unfiltered a byte at a time, as each waits on the last.
#pragma once

#include <cstddef>

namespace kevra {

// Row `row` of `bytes` bytes (its filter type's byte not among them), whose
// row above, already unfiltered, is `prior` (all zero for the first row),
// unfiltered with filter type `filter` (0 to 4) for pixels of `pixel_bytes`
// (1, 2, 3, 4, 6 or 8) bytes. False, the row untouched, for any other
// filter type or pixel size, or a row not made of whole pixels.
bool UnfilterRow(unsigned filter, unsigned char *row, const unsigned char *prior, std::size_t bytes,
                 unsigned pixel_bytes);

}  // namespace kevra
