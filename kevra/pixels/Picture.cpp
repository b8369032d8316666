/*
 * Sizes and allocates pictures so that only one of the two sample stores, ints or floats, is
 * filled.
 */
#include "pixels/Picture.h"

namespace kevra {

std::size_t PictureBytesPerPixel(SampleType type) {
    // Image keeps 8-bit samples in uint16_t as well, so k8 takes 8 bytes, and kHalf takes 16 like
    // kFloat.
    return type == SampleType::k8 || type == SampleType::k16 ? 4 * sizeof(uint16_t) : 4 * sizeof(float);
}

Picture MakePicture(int width, int height, SampleType type) {
    Picture picture;
    picture.type = type;
    picture.width = width;
    picture.height = height;
    if (picture.is_float()) {
        picture.ints = Image();
        picture.ints.width = width;
        picture.ints.height = height;
        picture.floats.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0.0f);
    } else {
        picture.ints = Image(width, height, type == SampleType::k16 ? 16 : 8);
    }
    return picture;
}

}  // namespace kevra
