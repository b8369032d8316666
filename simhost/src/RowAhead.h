// Samples made ahead along a row. Once a box has moved one whole pixel along
// a row (RowStep), the next samples of that row are most likely the same box
// moved on pixel by pixel, as an effect's pixel function samples a row of
// its output. For small boxes the sampler then sums and rounds several of
// them in one pass over their columns, each column's rows summed once for
// every box that covers it, and serves the following samples from what it
// made. The arithmetic is exact, as the sampler's own (Sampler.h): integer
// sums held in doubles below 2^53 and the quotient put right by one exact
// remainder test, so a sample made ahead equals the one made alone.
#pragma once

#include <cstdint>

#include "host/HostApi.h"

namespace simhost {

// Samples made in one pass, at most.
constexpr int kAheadSamples = 16;
// Boxes covering at most this many pixels across and down are made ahead.
constexpr int kAheadColumns = 8, kAheadRows = 3;
// Areas (in 1/65536^2 pixel) below these keep every sum exact in a double:
// an 8-bit box's sums below 2^51 (8 square pixels), a 16-bit box's halves
// below 2^52 (16 square pixels).
constexpr uint64_t kMaxAheadArea8 = uint64_t{1} << 35;
constexpr uint64_t kMaxAheadArea16 = uint64_t{1} << 36;

// The boxes of one pass: samples boxes, the first covering the columns
// [first, first + columns) of the rows given, each next one the box before
// moved one pixel to the right, all inside the world. Weights as BoxSpan's:
// w_first and w_last across (the same pixel's when columns is 1), wy down.
struct AheadBoxes {
    const uint8_t *rows[kAheadRows];  // each row's first byte
    uint32_t wy[kAheadRows];
    int row_count;
    A_long first;
    int columns;
    uint32_t w_first, w_last;
    int samples;
    uint64_t area;  // the box's full area, the part outside the world included
};

// Whether samples are made ahead: on x86-64 processors with AVX2, outside
// Windows (see RowAhead.cpp). Tests turn it off to compare.
bool &AheadSwitch();

// The 8-bit samples of the boxes (area below kMaxAheadArea8) into out;
// bit s of the result is set where box s holds no alpha, whose plain
// average is not made here (out[s] is then left as it was).
uint32_t SampleAhead8(const AheadBoxes &boxes, PF_Pixel out[]);

// The same for 16-bit boxes (area below kMaxAheadArea16), each channel at
// most full scale.
uint32_t SampleAhead16(const AheadBoxes &boxes, PF_Pixel16 out[]);

}  // namespace simhost
