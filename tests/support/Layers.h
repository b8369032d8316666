// Synthetic layers, each named for what it shows. A test, benchmark or
// reference frame that uses one relies on its exact pixels: change a layer
// and every figure or frame made from it changes.
#pragma once

#include "simhost/World.h"

namespace kevra_support {

// Opaque; every pixel differs from its neighbours.
simhost::World OpaquePatternLayer(A_long width, A_long height, simhost::Depth depth,
                                  simhost::WorldOptions options = {});

// The same colours with an alpha that varies along both axes.
simhost::World TranslucentPatternLayer(A_long width, A_long height, simhost::Depth depth);

// Sharp edges, a transparent border and partial alpha, every channel varying
// (and its low bits at 16 bits), so that every sample and every box shows;
// 8 or 16 bits.
simhost::World EdgedLayer(A_long width, A_long height, simhost::Depth depth);

// Smooth gradients under fine grain, half translucent: detail at every
// scale, so that no sample is trivially zero.
simhost::World GradientGrainLayer(A_long width, A_long height, simhost::Depth depth);

}  // namespace kevra_support
