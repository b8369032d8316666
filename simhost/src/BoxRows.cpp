#include "BoxRows.h"

#include <algorithm>

namespace simhost {
namespace {

// Columns summed ahead of the box when the cache grows along a row, so that
// a box sliding one column at a time is served from one pass over the band.
constexpr A_long kLookahead = 64;

template <typename Pixel>
const Pixel *RowOf(const World &src, A_long y) {
    return reinterpret_cast<const Pixel *>(src.row_bytes(y));
}

}  // namespace

bool BoxRows::Holds(const World &src, const BoxSpan &ys) const {
    return world_ == &src && pixels_ == src.row_bytes(0) && rows_.first == ys.first && rows_.last == ys.last &&
           rows_.w_first == ys.w_first && rows_.w_last == ys.w_last;
}

template <typename Pixel>
void BoxRows::Extend(const World &src, A_long end) {
    const A_long n = end - end_;
    const A_long x0 = end_;
    // Plain sums of the rows between the first and the last, which the box
    // covers whole: below 2^32, as a box has at most 65536 rows.
    whole_rows_.assign(static_cast<std::size_t>(n) * 4, 0);
    uint32_t *u = whole_rows_.data();
    for (A_long y = rows_.first + 1; y < rows_.last; ++y) {
        const Pixel *row = RowOf<Pixel>(src, y) + x0;
        for (A_long i = 0; i < n; ++i) {
            u[4 * i + 0] += row[i].alpha;
            u[4 * i + 1] += row[i].red;
            u[4 * i + 2] += row[i].green;
            u[4 * i + 3] += row[i].blue;
        }
    }
    const Pixel *top = RowOf<Pixel>(src, rows_.first) + x0;
    const Pixel *bottom = RowOf<Pixel>(src, rows_.last) + x0;
    const uint64_t w_top = rows_.w_first;
    // With a single row, its one weight counts once.
    const uint64_t w_bottom = rows_.last > rows_.first ? rows_.w_last : 0;
    ChannelSums run = prefix_.back();
    for (A_long i = 0; i < n; ++i) {
        const uint64_t col[4] = {
            w_top * top[i].alpha + w_bottom * bottom[i].alpha + uint64_t{kWholePixel} * u[4 * i + 0],
            w_top * top[i].red + w_bottom * bottom[i].red + uint64_t{kWholePixel} * u[4 * i + 1],
            w_top * top[i].green + w_bottom * bottom[i].green + uint64_t{kWholePixel} * u[4 * i + 2],
            w_top * top[i].blue + w_bottom * bottom[i].blue + uint64_t{kWholePixel} * u[4 * i + 3],
        };
        for (int c = 0; c < 4; ++c) run.c[c] += col[c];
        prefix_.push_back(run);
    }
    end_ = end;
}

template <typename Pixel>
ChannelSums BoxRows::Sum(const World &src, const BoxSpan &xs, const BoxSpan &ys) {
    // Start afresh for another band, or when the box is not next to what is held.
    if (!Holds(src, ys) || xs.first < begin_ || xs.first > end_) {
        world_ = &src;
        pixels_ = src.row_bytes(0);
        rows_ = ys;
        begin_ = end_ = xs.first;
        prefix_.assign(1, ChannelSums{{0, 0, 0, 0}});
    }
    if (xs.last >= end_) {
        // Growing an existing run means the boxes slide: sum ahead of them.
        const A_long ahead = end_ > begin_ ? kLookahead : 0;
        Extend<Pixel>(src, std::min<A_long>(std::max<A_long>(xs.last + 1, end_ + ahead), src.width()));
    }
    // The columns' sums, weighted by how much of each column the box covers;
    // unsigned arithmetic wraps, and the result, below 2^64, is exact.
    const ChannelSums &before = prefix_[static_cast<std::size_t>(xs.first - begin_)];
    const ChannelSums &after_first = prefix_[static_cast<std::size_t>(xs.first - begin_ + 1)];
    const ChannelSums &before_last = prefix_[static_cast<std::size_t>(xs.last - begin_)];
    const ChannelSums &after = prefix_[static_cast<std::size_t>(xs.last - begin_ + 1)];
    ChannelSums sum;
    for (int c = 0; c < 4; ++c) {
        const uint64_t first_col = after_first.c[c] - before.c[c];
        if (xs.first == xs.last) {
            sum.c[c] = xs.w_first * first_col;
        } else {
            const uint64_t last_col = after.c[c] - before_last.c[c];
            sum.c[c] = uint64_t{kWholePixel} * (after.c[c] - before.c[c]) -
                       uint64_t{kWholePixel - xs.w_first} * first_col - uint64_t{kWholePixel - xs.w_last} * last_col;
        }
    }
    return sum;
}

template ChannelSums BoxRows::Sum<PF_Pixel>(const World &, const BoxSpan &, const BoxSpan &);
template ChannelSums BoxRows::Sum<PF_Pixel16>(const World &, const BoxSpan &, const BoxSpan &);

}  // namespace simhost
