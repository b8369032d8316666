// Where an output's pixels lie: EXR's data window inside its display
// window, in the layer's pixels.
#pragma once

#include "pixels/Image.h"

namespace kevra {

// The description of an output whose (0, 0) pixel lies at (left, top) in
// the pixels of a layer of the size: its display window the input's (the
// layer's own when the input had none), its data window placed there.
inline ColorDescription PlacedInLayer(ColorDescription color, int left, int top, int layer_width, int layer_height) {
    if (!color.has_window) {
        color.has_window = true;
        color.display_x = color.display_y = 0;
        color.display_width = layer_width;
        color.display_height = layer_height;
        color.data_x = color.data_y = 0;
    }
    color.data_x += left;
    color.data_y += top;
    return color;
}

}  // namespace kevra
