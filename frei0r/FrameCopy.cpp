#include "FrameCopy.h"

#include <cstddef>

namespace kevra_frei0r {

void CopyFrameToWorld(const uint32_t *frame, simhost::World &world) {
    const auto width = static_cast<std::size_t>(world.width());
    const auto *src = reinterpret_cast<const uint8_t *>(frame);
    for (A_long y = 0; y < world.height(); ++y) {
        const uint8_t *s = src + static_cast<std::size_t>(y) * width * 4;
        uint8_t *d = world.row_bytes(y);
        for (std::size_t x = 0; x < width; ++x, s += 4, d += 4) {
            d[0] = s[3];
            d[1] = s[0];
            d[2] = s[1];
            d[3] = s[2];
        }
    }
}

void CopyWorldToFrame(const simhost::World &world, uint32_t *frame, unsigned frame_width, unsigned left,
                      unsigned top) {
    const auto width = static_cast<std::size_t>(world.width());
    auto *dst = reinterpret_cast<uint8_t *>(frame);
    for (A_long y = 0; y < world.height(); ++y) {
        const uint8_t *s = world.row_bytes(y);
        uint8_t *d = dst + ((static_cast<std::size_t>(top) + static_cast<std::size_t>(y)) * frame_width + left) * 4;
        for (std::size_t x = 0; x < width; ++x, s += 4, d += 4) {
            d[0] = s[1];
            d[1] = s[2];
            d[2] = s[3];
            d[3] = s[0];
        }
    }
}

}  // namespace kevra_frei0r
