// Running sums for area samples made row after row, as an effect's pixel
// function makes them: the samples of one output row share the box's rows
// (the same y and height), and their boxes slide along those rows. For that
// band of rows the cache keeps, per column, the box's vertical sum weighted
// by each row's coverage, and running (prefix) sums of those along the row:
// a box of any width is then three lookups, and each column of the band is
// summed once however many boxes cover it. A box taller by k rows costs k
// more additions per new column, not per pixel of the box.
//
// One cache serves one thread for one iterate call: the source is not
// written while the iteration runs, which is what lets sums outlive a sample.
// Every sum is an exact integer, so the result does not depend on what the
// cache held before: the same box gives the same sum as the direct one.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "BoxSpan.h"
#include "simhost/World.h"

namespace simhost {

__extension__ typedef unsigned __int128 Wide;

// What a box's colour sums weight each pixel's colour by, besides its
// coverage: its alpha (the sampler's colour), or nothing (the plain average
// it falls back on where the box holds no alpha at all).
enum class Weighting { kByAlpha, kPlain };

// At most this many pixels in a box keep every sum of it exact in the types
// below (each pixel's coverage weight is at most 2^32, in units of 1/65536^2
// pixel).
constexpr int64_t kMaxExactBoxPixels = 65536;

// What the sums of one kind of pixel hold, for boxes of at most
// kMaxExactBoxPixels pixels. Alpha, and plain colour, are below 2^16 per
// pixel: 64 bits. A colour weighted by alpha is below 2^16 at 8 bits (64
// bits still) but below 2^32 at 16 bits, whose sums reach 2^80: 128 bits.
template <typename Pixel, Weighting kWeighting>
struct SumTypes {
    static constexpr bool kWide = sizeof(Pixel) == sizeof(PF_Pixel16) && kWeighting == Weighting::kByAlpha;
    using Colour = std::conditional_t<kWide, Wide, uint64_t>;
    // Plain sums of one column over at most 65536 rows.
    using Rows = std::conditional_t<kWide, uint64_t, uint32_t>;
};

// The weighted sums of a box's alpha and of its red, green and blue.
template <typename Alpha, typename Colour>
struct BoxSums {
    Alpha alpha;
    Colour colour[3];
};

// What one pixel adds to the colour sums before its coverage weight: below
// 2^32 (2^16 at 8 bits or unweighted).
template <Weighting kWeighting, typename Pixel>
inline uint64_t ColourTerm(const Pixel &p, int channel) {
    const uint64_t c = channel == 0 ? p.red : channel == 1 ? p.green : p.blue;
    if constexpr (kWeighting == Weighting::kByAlpha) {
        return uint64_t{p.alpha} * c;
    } else {
        return c;
    }
}

template <typename Pixel, Weighting kWeighting>
class BoxRows {
public:
    using Sums = BoxSums<uint64_t, typename SumTypes<Pixel, kWeighting>::Colour>;

    // The weighted sums of the box's pixels; xs and ys are spans of src
    // that are not empty and cover at most kMaxExactBoxPixels pixels.
    // Throws std::bad_alloc when the sums cannot grow; the cache then starts
    // afresh at the next call.
    Sums Sum(const World &src, const BoxSpan &xs, const BoxSpan &ys);

private:
    void Extend(const World &src, A_long end);

    // The band the sums are for.
    const World *world_ = nullptr;
    const void *pixels_ = nullptr;  // the world's storage, in case a world is replaced at the same address
    BoxSpan rows_;
    // prefix_[k] is the sum of the weighted column sums of columns
    // [begin_, begin_ + k); columns [begin_, end_) are held. The sums wrap
    // around their type; differences of them are exact.
    A_long begin_ = 0, end_ = 0;
    std::vector<Sums> prefix_;
    // Scratch: plain sums of the fully covered rows, 4 per column.
    std::vector<typename SumTypes<Pixel, kWeighting>::Rows> whole_rows_;
};

extern template class BoxRows<PF_Pixel, Weighting::kByAlpha>;
extern template class BoxRows<PF_Pixel, Weighting::kPlain>;
extern template class BoxRows<PF_Pixel16, Weighting::kByAlpha>;
extern template class BoxRows<PF_Pixel16, Weighting::kPlain>;

}  // namespace simhost
