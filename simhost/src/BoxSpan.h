// One axis of an area sample's box, in whole units of 1/65536 pixel, so that
// every weight and every sum built from them is an exact integer: pixel i
// covers [i - 1/2, i + 1/2], and a box edge given in 16.16 falls on that grid.
#pragma once

#include <algorithm>
#include <cstdint>

#include "host/HostApi.h"

namespace simhost {

constexpr uint32_t kWholePixel = 65536;

struct BoxSpan {
    // The pixels the box touches inside [0, size); empty when last < first.
    A_long first = 0, last = -1;
    // How much of the first and the last pixel the box covers (kWholePixel:
    // all of it); every pixel between them is covered whole.
    uint32_t w_first = 0, w_last = 0;
    // The box's full length, the part outside the world included; a zero
    // half-size takes one pixel with weight 1 and length 1.
    uint64_t length = kWholePixel;

    bool empty() const { return last < first; }
    A_long count() const { return empty() ? 0 : last - first + 1; }
    uint32_t Weight(A_long i) const { return i == first ? w_first : i == last ? w_last : kWholePixel; }
};

// The span of the box centred at centre with half-size |radius| (16.16) over
// an axis of size pixels. 64-bit arithmetic keeps every position a PF_Fixed
// can hold, and every radius, exact and free of overflow.
inline BoxSpan SpanOf(PF_Fixed centre, PF_Fixed radius, A_long size) {
    const int64_t c = centre;
    const int64_t r = radius < 0 ? -int64_t{radius} : int64_t{radius};
    BoxSpan span;
    if (r == 0) {
        // The pixel containing c: i with c in [65536 i - 32768, 65536 i + 32768).
        const int64_t i = (c + 32768) >> 16;
        if (i < 0 || i >= size) return span;
        span.first = span.last = static_cast<A_long>(i);
        span.w_first = span.w_last = kWholePixel;
        return span;
    }
    const int64_t lo = c - r, hi = c + r;
    span.length = static_cast<uint64_t>(2 * r);
    // The pixel containing lo, and the last pixel whose left edge lies
    // before hi (a box ending exactly on a pixel's edge does not touch it).
    const int64_t first = std::max<int64_t>((lo + 32768) >> 16, 0);
    const int64_t last = std::min<int64_t>((hi + 32767) >> 16, int64_t{size} - 1);
    if (last < first) return span;
    span.first = static_cast<A_long>(first);
    span.last = static_cast<A_long>(last);
    auto weight = [lo, hi](int64_t i) {
        return static_cast<uint32_t>(std::min(hi, i * 65536 + 32768) - std::max(lo, i * 65536 - 32768));
    };
    span.w_first = weight(first);
    span.w_last = weight(last);
    return span;
}

// The span last asked for on one axis, and the spans it gives for centres a
// whole number of pixels away: the boxes of one row of an effect's output
// are the same box moved along by whole pixels, and share their weights.
class SpanMemo {
public:
    // SpanOf(centre, radius, size).
    BoxSpan Of(PF_Fixed centre, PF_Fixed radius, A_long size) {
        if (radius == radius_ && size == size_ && inside_) {
            const int64_t moved = int64_t{centre} - centre_;
            if ((moved & 0xFFFF) == 0) {
                BoxSpan span = span_;
                const int64_t pixels = moved >> 16;  // whole: the shift is exact
                const int64_t first = span.first + pixels, last = span.last + pixels;
                if (first >= 0 && last < size) {
                    span.first = static_cast<A_long>(first);
                    span.last = static_cast<A_long>(last);
                    return span;
                }
            }
        }
        const BoxSpan span = SpanOf(centre, radius, size);
        // Whether the box lies inside [0, size), so that moving it moves the
        // span with the same weights: its edges' pixels are not cut off.
        const int64_t c = centre;
        const int64_t r = radius < 0 ? -int64_t{radius} : int64_t{radius};
        inside_ = !span.empty() && (r == 0 || ((c - r + 32768) >> 16 >= 0 && (c + r + 32767) >> 16 < size));
        centre_ = centre, radius_ = radius, size_ = size, span_ = span;
        return span;
    }

private:
    PF_Fixed centre_ = 0, radius_ = 0;
    A_long size_ = -1;
    bool inside_ = false;
    BoxSpan span_;
};

}  // namespace simhost
