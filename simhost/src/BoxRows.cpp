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

template <typename Pixel, Weighting kWeighting>
void BoxRows<Pixel, kWeighting>::Extend(const World &src, A_long end) {
    using Colour = typename SumTypes<Pixel, kWeighting>::Colour;
    using Rows = typename SumTypes<Pixel, kWeighting>::Rows;
    const A_long n = end - end_;
    const A_long x0 = end_;
    // Plain sums of the rows between the first and the last, which the box
    // covers whole: at most 65534 rows of terms below 2^16 (2^32 when Rows
    // is 64 bits wide).
    whole_rows_.assign(static_cast<std::size_t>(n) * 4, 0);
    Rows *u = whole_rows_.data();
    for (A_long y = rows_.first + 1; y < rows_.last; ++y) {
        const Pixel *row = RowOf<Pixel>(src, y) + x0;
        for (A_long i = 0; i < n; ++i) {
            u[4 * i + 0] += row[i].alpha;
            u[4 * i + 1] += static_cast<Rows>(ColourTerm<kWeighting>(row[i], 0));
            u[4 * i + 2] += static_cast<Rows>(ColourTerm<kWeighting>(row[i], 1));
            u[4 * i + 3] += static_cast<Rows>(ColourTerm<kWeighting>(row[i], 2));
        }
    }
    const Pixel *top = RowOf<Pixel>(src, rows_.first) + x0;
    const Pixel *bottom = RowOf<Pixel>(src, rows_.last) + x0;
    const uint64_t w_top = rows_.w_first;
    // With a single row, its one weight counts once.
    const uint64_t w_bottom = rows_.last > rows_.first ? rows_.w_last : 0;
    Sums run = prefix_.back();
    prefix_.reserve(prefix_.size() + static_cast<std::size_t>(n));
    for (A_long i = 0; i < n; ++i) {
        run.alpha += w_top * top[i].alpha + w_bottom * bottom[i].alpha + uint64_t{kWholePixel} * u[4 * i];
        for (int c = 0; c < 3; ++c) {
            // Each product is below 2^64; their sum may not be, hence Colour.
            run.colour[c] += Colour{w_top * ColourTerm<kWeighting>(top[i], c)} +
                             Colour{w_bottom * ColourTerm<kWeighting>(bottom[i], c)} +
                             Colour{uint64_t{kWholePixel} * u[4 * i + 1 + c]};
        }
        prefix_.push_back(run);
    }
    end_ = end;
}

template <typename Pixel, Weighting kWeighting>
typename BoxRows<Pixel, kWeighting>::Sums BoxRows<Pixel, kWeighting>::Sum(const World &src, const BoxSpan &xs,
                                                                          const BoxSpan &ys) {
    using Colour = typename SumTypes<Pixel, kWeighting>::Colour;
    // Start afresh for another band, or when the box is not next to what is held.
    const bool same_band = world_ == &src && pixels_ == src.def()->data && rows_.first == ys.first &&
                           rows_.last == ys.last && rows_.w_first == ys.w_first && rows_.w_last == ys.w_last;
    try {
        if (!same_band || xs.first < begin_ || xs.first > end_) {
            world_ = nullptr;  // holds nothing until the new band is set up
            prefix_.assign(1, Sums{});
            begin_ = end_ = xs.first;
            rows_ = ys;
            pixels_ = src.def()->data;
            world_ = &src;
        }
        if (xs.last >= end_) {
            // Growing an existing run means the boxes slide: sum ahead of them.
            const A_long ahead = end_ > begin_ ? std::max(kMinLookahead, end_ - begin_) : 0;
            Extend(src, std::min<A_long>(std::max<A_long>(xs.last + 1, end_ + ahead), src.width()));
        }
    } catch (...) {
        world_ = nullptr;  // out of memory part way: start afresh next time
        throw;
    }
    // The columns' sums, weighted by how much of each column the box covers;
    // unsigned arithmetic wraps, and the result, within its type, is exact.
    const Sums *p = prefix_.data() + (xs.first - begin_);
    const std::size_t n = static_cast<std::size_t>(xs.last - xs.first);
    Sums sum;
    if (n == 0) {
        sum.alpha = xs.w_first * (p[1].alpha - p[0].alpha);
        for (int c = 0; c < 3; ++c) sum.colour[c] = Colour{xs.w_first} * (p[1].colour[c] - p[0].colour[c]);
        return sum;
    }
    // All columns whole, less the parts of the first and last the box misses.
    const uint64_t miss_first = kWholePixel - xs.w_first, miss_last = kWholePixel - xs.w_last;
    sum.alpha = uint64_t{kWholePixel} * (p[n + 1].alpha - p[0].alpha) - miss_first * (p[1].alpha - p[0].alpha) -
                miss_last * (p[n + 1].alpha - p[n].alpha);
    for (int c = 0; c < 3; ++c) {
        sum.colour[c] = Colour{kWholePixel} * (p[n + 1].colour[c] - p[0].colour[c]) -
                        Colour{miss_first} * (p[1].colour[c] - p[0].colour[c]) -
                        Colour{miss_last} * (p[n + 1].colour[c] - p[n].colour[c]);
    }
    return sum;
}

template class BoxRows<PF_Pixel, Weighting::kByAlpha>;
template class BoxRows<PF_Pixel, Weighting::kPlain>;
template class BoxRows<PF_Pixel16, Weighting::kByAlpha>;
template class BoxRows<PF_Pixel16, Weighting::kPlain>;

}  // namespace simhost
