// The host's area sampler (area_sample, area_sample16, area_sample_float in
// Callbacks.h): a box filter over a world. The box centred at (x, y) with
// half-sizes x_radius, y_radius (all 16.16) covers every pixel (i, j) of the
// source, which spans [i - 1/2, i + 1/2] x [j - 1/2, j + 1/2], by its
// overlap; the sum is divided by the box's full area, so the part of the box
// outside the world counts as transparent black. A zero half-size takes the
// one pixel containing the point on that axis. Only the world's own pixels
// are read.
//
// For 8- and 16-bit worlds the weighted sum is an exact integer and the
// average is rounded from it, so a box at a pixel centre with half-sizes of
// 1/2 returns that pixel, and a sample never depends on the thread, on the
// order of samples or on the running sums below.
#pragma once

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
    static BoxRows *RowsFor(const World &src);

private:
    SamplingScope *previous_;
    const World *destination_;
    BoxRows rows_;
};

}  // namespace simhost
