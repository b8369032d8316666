// The host's area sampler (area_sample, area_sample16, area_sample_float in
// Callbacks.h): a box filter over a world of straight (not premultiplied)
// pixels. The box centred at (x, y) with half-sizes x_radius, y_radius (all
// 16.16) covers every pixel (i, j) of the source, which spans
// [i - 1/2, i + 1/2] x [j - 1/2, j + 1/2], by its overlap w. The part of the
// box outside the world counts as transparent. So
//   alpha  = sum(w a) / the box's full area,
//   colour = sum(w a c) / sum(w a):
// colour is weighted by alpha, so transparent pixels, whatever colour they
// hide, add nothing to it and an edge keeps the colour of what is opaque.
// Where the box holds no alpha at all, the colour is the plain average
// sum(w c) / area, so a transparent pixel sampled alone keeps its colour. A
// zero half-size takes the one pixel containing the point on that axis.
// Only the world's own pixels are read.
//
// For 8- and 16-bit worlds every sum is an exact integer and each result is
// rounded from the exact quotient (halves up), so a box at a pixel centre
// with half-sizes of 1/2 returns that pixel, and a sample never depends on
// the thread, on the order of samples or on the running sums below. Float
// worlds follow the same rule in double, weighting colour by alpha where it
// is positive.
#pragma once

#include <cstdint>

#include "BoxRows.h"
#include "simhost/World.h"

namespace simhost {

// While one lives on a thread (the thread's share of one iterate call),
// area samples made there may keep running sums from one sample to the next
// (BoxRows): the iteration writes only its destination, so every other
// world stays as it was. Samples of the destination itself are always summed
// afresh. Scopes nest; each restores the one before it.
class SamplingScope {
public:
    explicit SamplingScope(const World *destination);
    ~SamplingScope();
    SamplingScope(const SamplingScope &) = delete;
    SamplingScope &operator=(const SamplingScope &) = delete;

    // The running sums samples of src may use on this thread, or null.
    template <typename Pixel, Weighting kWeighting>
    static BoxRows<Pixel, kWeighting> *RowsFor(const World &src);

    // A number naming the scope now on this thread for samples of src that
    // may be kept from one sample to the next (RowAhead.h), or 0 where none
    // may: outside a scope or for its destination. A scope's number changes
    // whenever a scope begins or ends on the thread, so that nothing kept
    // outlives the iteration, or its inner one, it was made in.
    static uint64_t SerialFor(const World &src);

private:
    SamplingScope *previous_;
    const World *destination_;
    uint64_t serial_;
    // The colour by alpha for every sample; the plain colour only for boxes
    // that hold no alpha.
    BoxRows<PF_Pixel, Weighting::kByAlpha> rows8_;
    BoxRows<PF_Pixel, Weighting::kPlain> plain8_;
    BoxRows<PF_Pixel16, Weighting::kByAlpha> rows16_;
    BoxRows<PF_Pixel16, Weighting::kPlain> plain16_;
};

// Waits until rows [0, end) of a world whose rows are arriving are in, and
// tells the iterator running on this thread, if any, that its row waits for
// them (Iterate.cpp): false when they never will arrive.
bool AwaitInputRows(const ArrivingRows &rows, A_long end);

}  // namespace simhost
