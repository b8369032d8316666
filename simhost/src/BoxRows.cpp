#include "BoxRows.h"

#include <algorithm>
#include <cstdlib>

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

// Whether a block holding rows held is brought to rows [first, last] by
// fewer rows coming and going than [first, last] has (last >= first).
bool Incremental(A_long held_first, A_long held_last, A_long first, A_long last) {
    const bool overlap = held_last >= held_first && held_first <= last && first <= held_last;
    return overlap && std::abs(first - held_first) + std::abs(last - held_last) < last - first + 1;
}

}  // namespace

template <typename Pixel, Weighting kWeighting>
bool BoxRows<Pixel, kWeighting>::Current(std::size_t b, A_long first, A_long last) const {
    if (last < first) first = 0, last = -1;
    const RowRun &run = blocks_[b];
    return (run.first == first && run.last == last) || (last >= first && Incremental(run.first, run.last, first, last));
}

template <typename Pixel, Weighting kWeighting>
void BoxRows<Pixel, kWeighting>::Columns(const World &src, std::size_t b, A_long first, A_long last) {
    constexpr int N = kCount;
    if (last < first) first = 0, last = -1;  // no rows, however the band lies
    RowRun &run = blocks_[b];
    if (run.first == first && run.last == last) return;
    const A_long x0 = static_cast<A_long>(b) * kBlockColumns;
    const A_long n = std::min(kBlockColumns, src.width() - x0);
    uint32_t *u = columns_.data() + static_cast<std::size_t>(x0) * N;
    const A_long rows = last - first + 1;
    auto add = [&](A_long from, A_long to) {
        for (A_long y = from; y <= to; ++y) AddRowTerms<Pixel, kWeighting>(RowOf<Pixel>(src, y) + x0, n, u);
    };
    auto take = [&](A_long from, A_long to) {
        for (A_long y = from; y <= to; ++y) {
            AddRowTerms<Pixel, kWeighting, RowOp::kSubtract>(RowOf<Pixel>(src, y) + x0, n, u);
        }
    };
    const RowRun held = run;
    run = RowRun{};  // holds nothing while it changes
    if (rows > 0 && Incremental(held.first, held.last, first, last)) {
        // Fewer rows come and go than the run has: rows that leave, then rows that join.
        take(held.first, first - 1);
        take(last + 1, held.last);
        add(first, held.first - 1);
        add(held.last + 1, last);
    } else {
        std::fill(u, u + static_cast<std::size_t>(n) * N, 0u);
        add(first, last);
    }
    run = RowRun{first, last};
}

template <typename Pixel, Weighting kWeighting>
const uint32_t *BoxRows<Pixel, kWeighting>::WholeRowSums(const World &src, A_long x0, A_long end) {
    constexpr int N = kCount;
    const A_long n = end - x0;
    if (columns_world_ != &src || columns_pixels_ != src.def()->data ||
        columns_.size() != static_cast<std::size_t>(src.width()) * N) {
        columns_world_ = nullptr;  // holds nothing until set up
        columns_.assign(static_cast<std::size_t>(src.width()) * N, 0);
        blocks_.assign(static_cast<std::size_t>((src.width() + kBlockColumns - 1) / kBlockColumns), RowRun{});
        columns_world_ = &src;
        columns_pixels_ = src.def()->data;
    }
    const A_long whole_first = rows_.first + 1, whole_last = rows_.last - 1;
    const auto first_block = static_cast<std::size_t>(x0 / kBlockColumns);
    const auto last_block = static_cast<std::size_t>((end - 1) / kBlockColumns);
    if (2 * n < static_cast<A_long>(last_block - first_block + 1) * kBlockColumns &&
        !Current(first_block, whole_first, whole_last)) {
        // A few columns of a band far from what the blocks hold (samples
        // scattered over the layer): summing whole blocks afresh would read
        // many columns no box asks for, so these are summed alone.
        whole_rows_.assign(static_cast<std::size_t>(n) * N, 0);
        for (A_long y = whole_first; y <= whole_last; ++y) {
            AddRowTerms<Pixel, kWeighting>(RowOf<Pixel>(src, y) + x0, n, whole_rows_.data());
        }
        return whole_rows_.data();
    }
    for (auto b = first_block; b <= last_block; ++b) Columns(src, b, whole_first, whole_last);
    return columns_.data() + static_cast<std::size_t>(x0) * N;
}

#if defined(__SSE2__)
template <typename Pixel, Weighting kWeighting>
void BoxRows<Pixel, kWeighting>::AppendPrefixes(const Pixel *top, const Pixel *bottom, const uint32_t *u, A_long n,
                                                uint64_t w_top, uint64_t w_bottom) {
    // The running sums, two 64-bit lanes at a time: each weight times term
    // is below 2^32 (32 x 32 -> 64-bit products).
    constexpr int N = kCount;
    using namespace row_terms;
    Sums run = prefix_.back();
    const __m128i zero = _mm_setzero_si128();
    const __m128i wt = _mm_set1_epi64x(static_cast<long long>(w_top));
    const __m128i wb = _mm_set1_epi64x(static_cast<long long>(w_bottom));
    __m128i acc[N / 2];
    for (int j = 0; j < N / 2; ++j) acc[j] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(run.c + 2 * j));
    for (A_long i = 0; i < n; ++i) {
        __m128i tt[N / 4], tb[N / 4];
        PixelTerms<Pixel, kWeighting>(top[i], tt);
        PixelTerms<Pixel, kWeighting>(bottom[i], tb);
        for (int q = 0; q < N / 4; ++q) {
            const __m128i uu = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + N * i + 4 * q));
            const __m128i lo = _mm_add_epi64(_mm_add_epi64(_mm_mul_epu32(_mm_unpacklo_epi32(tt[q], zero), wt),
                                                           _mm_mul_epu32(_mm_unpacklo_epi32(tb[q], zero), wb)),
                                             _mm_slli_epi64(_mm_unpacklo_epi32(uu, zero), 16));
            const __m128i hi = _mm_add_epi64(_mm_add_epi64(_mm_mul_epu32(_mm_unpackhi_epi32(tt[q], zero), wt),
                                                           _mm_mul_epu32(_mm_unpackhi_epi32(tb[q], zero), wb)),
                                             _mm_slli_epi64(_mm_unpackhi_epi32(uu, zero), 16));
            acc[2 * q] = _mm_add_epi64(acc[2 * q], lo);
            acc[2 * q + 1] = _mm_add_epi64(acc[2 * q + 1], hi);
        }
        for (int j = 0; j < N / 2; ++j) _mm_storeu_si128(reinterpret_cast<__m128i *>(run.c + 2 * j), acc[j]);
        prefix_.push_back(run);
    }
}
#else
template <typename Pixel, Weighting kWeighting>
void BoxRows<Pixel, kWeighting>::AppendPrefixes(const Pixel *top, const Pixel *bottom, const uint32_t *u, A_long n,
                                                uint64_t w_top, uint64_t w_bottom) {
    constexpr int N = kCount;
    Sums run = prefix_.back();
    for (A_long i = 0; i < n; ++i) {
        uint32_t t_top[N], t_bottom[N];
        Terms<Pixel, kWeighting>::Of(top[i], t_top);
        Terms<Pixel, kWeighting>::Of(bottom[i], t_bottom);
        for (int k = 0; k < N; ++k) {
            run.c[k] += w_top * t_top[k] + w_bottom * t_bottom[k] + uint64_t{kWholePixel} * u[N * i + k];
        }
        prefix_.push_back(run);
    }
}
#endif

template <typename Pixel, Weighting kWeighting>
void BoxRows<Pixel, kWeighting>::Extend(const World &src, A_long end) {
    const A_long n = end - end_;
    const A_long x0 = end_;
    // Plain sums of the rows between the first and the last, which the box
    // covers whole, for every block of columns the new ones touch.
    const uint32_t *u = WholeRowSums(src, x0, end);
    const Pixel *top = RowOf<Pixel>(src, rows_.first) + x0;
    const Pixel *bottom = RowOf<Pixel>(src, rows_.last) + x0;
    // With a single row, its one weight counts once.
    const uint64_t w_bottom = rows_.last > rows_.first ? rows_.w_last : 0;
    prefix_.reserve(prefix_.size() + static_cast<std::size_t>(n));
    AppendPrefixes(top, bottom, u, n, rows_.w_first, w_bottom);
    end_ = end;
}

template <typename Pixel, Weighting kWeighting>
void BoxRows<Pixel, kWeighting>::Sum(const World &src, const BoxSpan &xs, const BoxSpan &ys, uint64_t out[kCount]) {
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
    // unsigned arithmetic wraps, and the result, below 2^64, is exact.
    const Sums *p = prefix_.data() + (xs.first - begin_);
    const std::size_t n = static_cast<std::size_t>(xs.last - xs.first);
    if (n == 0) {
        for (int k = 0; k < kCount; ++k) out[k] = xs.w_first * (p[1].c[k] - p[0].c[k]);
        return;
    }
    // All columns whole, less the parts of the first and last the box misses.
    const uint64_t miss_first = kWholePixel - xs.w_first, miss_last = kWholePixel - xs.w_last;
    for (int k = 0; k < kCount; ++k) {
        out[k] = uint64_t{kWholePixel} * (p[n + 1].c[k] - p[0].c[k]) - miss_first * (p[1].c[k] - p[0].c[k]) -
                 miss_last * (p[n + 1].c[k] - p[n].c[k]);
    }
}

template class BoxRows<PF_Pixel, Weighting::kByAlpha>;
template class BoxRows<PF_Pixel, Weighting::kPlain>;
template class BoxRows<PF_Pixel16, Weighting::kByAlpha>;
template class BoxRows<PF_Pixel16, Weighting::kPlain>;

}  // namespace simhost
