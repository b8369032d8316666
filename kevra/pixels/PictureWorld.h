// Between pictures of any sample type and the host's worlds. 8- and 16-bit
// pictures convert as PNG samples do (see PixelConvert.h); float pictures
// go to float worlds unchanged, and to 8- and 16-bit worlds clamped to 0..1
// and rounded to nearest.
#pragma once

#include "pixels/Picture.h"
#include "simhost/World.h"

namespace kevra {

simhost::World PictureToWorld(const Picture &picture, simhost::Depth depth);

// The rectangle of the world whose top-left corner is (left, top), as a
// picture of the world's depth (half instead of float when asked). Pixels
// outside the world are transparent black.
Picture PictureFromWorld(const simhost::World &world, int left, int top, int width, int height, bool half = false);

}  // namespace kevra
