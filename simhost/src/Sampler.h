// The host's area sampler: a box filter over a world, the one place where
// sampling is computed, so that a faster method can replace it alone.
#pragma once

#include "HostApi.h"
#include "simhost/World.h"

namespace simhost {

// A box average in the source's own channel units (0..255, 0..32768 or
// float), alpha, red, green, blue.
struct BoxAverage {
    double alpha, red, green, blue;
};

// The box centred at (x, y) with half-sizes x_radius, y_radius (all 16.16)
// over src, whose pixel (i, j) covers [i - 1/2, i + 1/2] x [j - 1/2, j + 1/2].
// Every pixel counts by its overlap with the box and the sum is divided by
// the box's full area, so the part of the box outside the world counts as
// transparent black. A zero half-size takes the one pixel containing the
// point on that axis. Only the world's own pixels are read.
BoxAverage SampleBox(const World &src, PF_Fixed x, PF_Fixed y, PF_Fixed x_radius, PF_Fixed y_radius);

}  // namespace simhost
