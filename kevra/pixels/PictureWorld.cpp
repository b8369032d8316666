/*
 * Carries pictures into the host's worlds and rectangles of worlds back into pictures. Integer
 * pictures, and worlds that are not float, go through ToWorld and FromWorld; only float samples
 * are handled here. World pixels hold alpha first and pictures hold it last, so each copy reorders
 * the samples.
 */
#include "pixels/PictureWorld.h"

#include "pixels/PixelConvert.h"
#include "pixels/Quantize.h"

namespace kevra {

using simhost::Depth;

simhost::World PictureToWorld(const Picture &picture, Depth depth) {
    if (!picture.is_float()) return ToWorld(picture.ints, depth);
    simhost::World world(picture.width, picture.height, depth);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const float *p = picture.float_at(x, y);
            switch (depth) {
                case Depth::k8: {
                    auto s = [](float v) { return static_cast<A_u_char>(QuantizeSample(v, 255.0f)); };
                    world.px8(x, y) = PF_Pixel{s(p[3]), s(p[0]), s(p[1]), s(p[2])};
                    break;
                }
                case Depth::k16: {
                    auto s = [](float v) { return QuantizeSample(v, 32768.0f); };
                    world.px16(x, y) = PF_Pixel16{s(p[3]), s(p[0]), s(p[1]), s(p[2])};
                    break;
                }
                // Stored as they are, so values below 0 or above 1 survive in a float world.
                case Depth::kFloat: world.pxf(x, y) = PF_PixelFloat{p[3], p[0], p[1], p[2]}; break;
            }
        }
    }
    return world;
}

Picture PictureFromWorld(const simhost::World &world, int left, int top, int width, int height, bool half) {
    // The world's depth decides the integer type here, and `half` has no effect.
    if (world.depth() != Depth::kFloat) {
        Picture picture;
        picture.ints = FromWorld(world, left, top, width, height);
        picture.type = picture.ints.bits == 16 ? SampleType::k16 : SampleType::k8;
        picture.width = width;
        picture.height = height;
        return picture;
    }
    Picture picture = MakePicture(width, height, half ? SampleType::kHalf : SampleType::kFloat);
    for (int y = 0; y < height; ++y) {
        // Widened so that top + y cannot overflow an int. Rows skipped here keep the transparent
        // black MakePicture gave them.
        const int64_t wy = int64_t{top} + y;
        if (wy < 0 || wy >= world.height()) continue;
        const ColumnSpan inside = ColumnsInside(world, left, width);
        // x counts from the rectangle's left edge: with left at -10, x = 10 reads world column 0.
        for (int x = inside.first; x < inside.last; ++x) {
            const PF_PixelFloat &p = world.pxf(static_cast<A_long>(int64_t{left} + x), static_cast<A_long>(wy));
            float *out = picture.float_at(x, y);
            out[0] = p.red, out[1] = p.green, out[2] = p.blue, out[3] = p.alpha;
        }
    }
    return picture;
}

}  // namespace kevra
