#include "FrameCopy.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace kevra_frei0r {
namespace {

// A pixel as one little-endian word: frei0r's R, G, B, A bytes are
// A << 24 | B << 16 | G << 8 | R, the host's A, R, G, B bytes
// B << 24 | G << 16 | R << 8 | A, the same word rotated by one byte. As
// words the loops below vectorise.
static_assert(std::endian::native == std::endian::little, "frame words are read as little-endian");

void RgbaToArgb(const uint8_t *src, uint8_t *dst, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) {
        uint32_t v;
        std::memcpy(&v, src + 4 * i, 4);
        v = std::rotl(v, 8);
        std::memcpy(dst + 4 * i, &v, 4);
    }
}

void ArgbToRgba(const uint8_t *src, uint8_t *dst, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) {
        uint32_t v;
        std::memcpy(&v, src + 4 * i, 4);
        v = std::rotr(v, 8);
        std::memcpy(dst + 4 * i, &v, 4);
    }
}

}  // namespace

void CopyFrameToWorld(const uint32_t *frame, simhost::World &world) {
    const auto width = static_cast<std::size_t>(world.width());
    const auto *src = reinterpret_cast<const uint8_t *>(frame);
    for (A_long y = 0; y < world.height(); ++y) {
        RgbaToArgb(src + static_cast<std::size_t>(y) * width * 4, world.row_bytes(y), width);
    }
}

void CopyWorldToFrame(const simhost::World &world, uint32_t *frame, unsigned frame_width, unsigned left, unsigned top) {
    const auto width = static_cast<std::size_t>(world.width());
    auto *dst = reinterpret_cast<uint8_t *>(frame);
    for (A_long y = 0; y < world.height(); ++y) {
        const std::size_t row = static_cast<std::size_t>(top) + static_cast<std::size_t>(y);
        ArgbToRgba(world.row_bytes(y), dst + (row * frame_width + left) * 4, width);
    }
}

}  // namespace kevra_frei0r
