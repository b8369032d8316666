// The built-in test card: a grid, colour ramps, an arrow pointing up, a
// letter F and a disc, opaque on a half-transparent ground inside a soft
// alpha edge, so that a lean, a mirror and a silhouette are plain to see.
#pragma once

#include "pixels/Image.h"

namespace kevra {

// 8 bits per sample, straight alpha.
Image DrawTestCard(int width, int height);

}  // namespace kevra
