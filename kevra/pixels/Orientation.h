// EXIF orientation: how a picture's stored rows are turned for display
// (1 as stored, 2 mirrored, 3 turned half round, 4 flipped, 5 to 8 the
// same with rows and columns exchanged: 6 is turned a quarter clockwise).
#pragma once

#include "pixels/Picture.h"

namespace kevra {

// The picture as it is displayed; its description's orientation becomes 1.
// Orientations outside 1 to 8 leave it as stored.
Picture Oriented(const Picture &picture, int orientation);

}  // namespace kevra
