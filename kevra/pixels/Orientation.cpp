/*
 * Turns a picture by walking the displayed pixels and fetching the stored one for each, so every
 * output pixel is written once. StoredPixel gives the place, and Oriented copies the four samples
 * from the floats or the integers.
 */
#include "pixels/Orientation.h"

#include <algorithm>
#include <utility>

namespace kevra {
namespace {

// The stored pixel shown at (x, y) of the displayed picture, for a stored
// picture of w x h.
std::pair<int, int> StoredPixel(int orientation, int x, int y, int w, int h) {
    // For 6 and a stored 3 x 2 picture, displayed (0, 0) comes from {0, 1}, the bottom left pixel,
    // as a clockwise quarter turn needs.
    switch (orientation) {
        case 2: return {w - 1 - x, y};
        case 3: return {w - 1 - x, h - 1 - y};
        case 4: return {x, h - 1 - y};
        case 5: return {y, x};
        case 6: return {y, h - 1 - x};
        case 7: return {w - 1 - y, h - 1 - x};
        case 8: return {w - 1 - y, x};
        default: return {x, y};
    }
}

}  // namespace

Picture Oriented(const Picture &picture, int orientation) {
    if (orientation < 2 || orientation > 8) return picture;
    const int w = picture.width, h = picture.height;
    const bool exchanged = orientation >= 5;
    Picture out = MakePicture(exchanged ? h : w, exchanged ? w : h, picture.type);
    out.had_alpha = picture.had_alpha;
    out.metadata = picture.metadata;
    out.other_channels = picture.other_channels;
    out.ints.color = picture.ints.color;
    // The rows are now turned, so keeping the old value would have them turned again.
    out.ints.color.orientation = 1;
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            const auto [sx, sy] = StoredPixel(orientation, x, y, w, h);
            if (picture.is_float()) {
                std::copy_n(picture.float_at(sx, sy), 4, out.float_at(x, y));
            } else {
                std::copy_n(picture.ints.at(sx, sy), 4, out.ints.at(x, y));
            }
        }
    }
    return out;
}

}  // namespace kevra
