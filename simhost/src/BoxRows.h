// Running sums for area samples made row after row, as an effect's pixel
// function makes them: the samples of one output row share the box's rows
// (the same y and height), and their boxes slide along those rows. For that
// band of rows the cache keeps, per column, the box's vertical sum weighted
// by each row's coverage, and running (prefix) sums of those along the row:
// a box of any width is then three lookups, and each column of the band is
// summed once however many boxes cover it. A box taller by k rows costs k
// more additions per new column, not per pixel of the box.
//
// The plain sums of the rows the box covers whole are kept per column too,
// from one band to the next: a band one row further down takes one row out
// of them and adds one, instead of summing every row again; a few columns
// of a band far from what is held are summed alone.
//
// One cache serves one thread for one iterate call: the source is not
// written while the iteration runs, which is what lets sums outlive a sample.
// Every sum is an exact integer, so the result does not depend on what the
// cache held before: the same box gives the same sum as the direct one.
#pragma once

#include <cstdint>
#include <vector>

#include "BoxSpan.h"
#include "RowTerms.h"
#include "simhost/World.h"

namespace simhost {

// Boxes of at most this many pixels sum below 2^64 (see Terms).
constexpr int64_t kMaxExactBoxPixels = 65536;

// The weighted sums of a box's terms.
template <int N>
struct ChannelSums {
    uint64_t c[N];
};

template <typename Pixel, Weighting kWeighting>
class BoxRows {
public:
    static constexpr int kCount = Terms<Pixel, kWeighting>::kCount;
    using Sums = ChannelSums<kCount>;

    // The weighted sums of the box's pixels' terms, into out; xs and ys are
    // spans of src that are not empty and cover at most kMaxExactBoxPixels
    // pixels. Throws std::bad_alloc when the sums cannot grow; the cache
    // then starts afresh at the next call.
    void Sum(const World &src, const BoxSpan &xs, const BoxSpan &ys, uint64_t out[kCount]);

private:
    // Sums the columns [end_, end) of the band onto prefix_.
    void Extend(const World &src, A_long end);
    // The plain sums of the band's whole rows (all but its first and last)
    // for columns [x0, end), kCount a column.
    const uint32_t *WholeRowSums(const World &src, A_long x0, A_long end);
    // Appends n running sums to prefix_: each column's first and last rows
    // at their weights and its whole rows' sums u at a whole pixel's.
    void AppendPrefixes(const Pixel *top, const Pixel *bottom, const uint32_t *u, A_long n, uint64_t w_top,
                        uint64_t w_bottom);

    // The band the sums are for.
    const World *world_ = nullptr;
    const void *pixels_ = nullptr;  // the world's storage, in case a world is replaced at the same address
    BoxSpan rows_;
    // prefix_[k] is the sum of the weighted column sums of columns
    // [begin_, begin_ + k); columns [begin_, end_) are held. The sums wrap
    // around 2^64; differences of them are exact.
    A_long begin_ = 0, end_ = 0;
    std::vector<Sums> prefix_;

    // Brings block b of the column sums to rows [first, last] (none when
    // last < first).
    void Columns(const World &src, std::size_t b, A_long first, A_long last);
    // Whether block b holds rows [first, last] or is brought to them by a
    // few rows coming and going.
    bool Current(std::size_t b, A_long first, A_long last) const;

    // Plain sums of whole rows, kCount per column of the world, below 2^32
    // as a box has at most 65536 rows (they wrap around 2^32 while rows
    // come and go; what they hold is exact). Each block of kBlockColumns
    // columns holds the sums of its own run of rows, so that a band only
    // brings up to date the columns its boxes reach.
    static constexpr A_long kBlockColumns = 64;
    struct RowRun {
        A_long first = 0, last = -1;  // none when last < first: the sums are 0
    };
    const World *columns_world_ = nullptr;
    const void *columns_pixels_ = nullptr;
    std::vector<uint32_t> columns_;
    std::vector<RowRun> blocks_;
    // Scratch for a few columns summed alone, kCount per column.
    std::vector<uint32_t> whole_rows_;
};

extern template class BoxRows<PF_Pixel, Weighting::kByAlpha>;
extern template class BoxRows<PF_Pixel, Weighting::kPlain>;
extern template class BoxRows<PF_Pixel16, Weighting::kByAlpha>;
extern template class BoxRows<PF_Pixel16, Weighting::kPlain>;

}  // namespace simhost
