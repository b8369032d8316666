// frei0r frames (RGBA bytes, rows packed) into the host's 8-bit worlds
// (alpha, red, green, blue) and back. Pixels stay straight both ways.
#pragma once

#include <cstdint>

#include "simhost/World.h"

namespace kevra_frei0r {

// The whole frame, of the world's size, into the world.
void CopyFrameToWorld(const uint32_t *frame, simhost::World &world);

// The world into the frame (frame_width pixels a row) with its top-left
// pixel at (left, top); the world must lie inside the frame.
void CopyWorldToFrame(const simhost::World &world, uint32_t *frame, unsigned frame_width, unsigned left, unsigned top);

}  // namespace kevra_frei0r
