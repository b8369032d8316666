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
#include <vector>

#include "BoxSpan.h"
#include "simhost/World.h"

namespace simhost {

// A weighted sum of alpha, red, green, blue in units of 1/65536^2 of a
// channel value: exact, and below 2^64 for every box of at most 65536
// pixels (each pixel's weight is at most 2^32, each value below 2^16).
struct ChannelSums {
    uint64_t c[4];
};

// At most this many pixels in a box keep every sum of it below 2^64.
constexpr int64_t kMaxExactBoxPixels = 65536;

class BoxRows {
public:
    // The weighted sum of the box's pixels; xs and ys are spans of src
    // (8 or 16 bits) that are not empty and cover at most
    // kMaxExactBoxPixels pixels. Throws std::bad_alloc when the sums cannot
    // grow; the cache then starts afresh at the next call.
    template <typename Pixel>
    ChannelSums Sum(const World &src, const BoxSpan &xs, const BoxSpan &ys);

private:
    template <typename Pixel>
    void Extend(const World &src, A_long end);

    // The band the sums are for.
    const World *world_ = nullptr;
    const void *pixels_ = nullptr;  // the world's storage, in case a world is replaced at the same address
    BoxSpan rows_;
    // prefix_[k] is the sum of the weighted column sums of columns
    // [begin_, begin_ + k); columns [begin_, end_) are held.
    A_long begin_ = 0, end_ = 0;
    std::vector<ChannelSums> prefix_;
    std::vector<uint32_t> whole_rows_;  // scratch: plain sums of the fully covered rows, 4 per column
};

}  // namespace simhost
