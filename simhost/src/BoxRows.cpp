#include "BoxRows.h"

#include <algorithm>

namespace simhost {
namespace {

// Columns summed ahead of the box when the cache grows along a row, at
// least this many and otherwise as many as are held already: a box sliding
// along the band is served from a few long passes over its rows, which the
// processor streams well, and a run of boxes that stops early wastes at most
// as much as it used.
constexpr A_long kMinLookahead = 128;

template <typename Pixel>
const Pixel *RowOf(const World &src, A_long y) {
    return reinterpret_cast<const Pixel *>(src.row_bytes(y));
}

}  // namespace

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
    prefix_.reserve(prefix_.size() + static_cast<std::size_t>(n));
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
    const bool same_band = world_ == &src && pixels_ == src.def()->data && rows_.first == ys.first &&
                           rows_.last == ys.last && rows_.w_first == ys.w_first && rows_.w_last == ys.w_last;
    try {
        if (!same_band || xs.first < begin_ || xs.first > end_) {
            world_ = nullptr;  // holds nothing until the new band is set up
            prefix_.assign(1, ChannelSums{{0, 0, 0, 0}});
            begin_ = end_ = xs.first;
            rows_ = ys;
            pixels_ = src.def()->data;
            world_ = &src;
        }
        if (xs.last >= end_) {
            // Growing an existing run means the boxes slide: sum ahead of them.
            const A_long ahead = end_ > begin_ ? std::max(kMinLookahead, end_ - begin_) : 0;
            Extend<Pixel>(src, std::min<A_long>(std::max<A_long>(xs.last + 1, end_ + ahead), src.width()));
        }
    } catch (...) {
        world_ = nullptr;  // out of memory part way: start afresh next time
        throw;
    }
    // The columns' sums, weighted by how much of each column the box covers;
    // unsigned arithmetic wraps, and the result, below 2^64, is exact.
    const ChannelSums *p = prefix_.data() + (xs.first - begin_);
    const std::size_t n = static_cast<std::size_t>(xs.last - xs.first);
    ChannelSums sum;
    if (n == 0) {
        for (int c = 0; c < 4; ++c) sum.c[c] = xs.w_first * (p[1].c[c] - p[0].c[c]);
        return sum;
    }
    // All columns whole, less the parts of the first and last the box misses.
    const uint64_t miss_first = kWholePixel - xs.w_first, miss_last = kWholePixel - xs.w_last;
    for (int c = 0; c < 4; ++c) {
        sum.c[c] = uint64_t{kWholePixel} * (p[n + 1].c[c] - p[0].c[c]) - miss_first * (p[1].c[c] - p[0].c[c]) -
                   miss_last * (p[n + 1].c[c] - p[n].c[c]);
    }
    return sum;
}

template ChannelSums BoxRows::Sum<PF_Pixel>(const World &, const BoxSpan &, const BoxSpan &);
template ChannelSums BoxRows::Sum<PF_Pixel16>(const World &, const BoxSpan &, const BoxSpan &);

}  // namespace simhost
