// An image as PNG files hold it: straight (not premultiplied) RGBA, 8 or 16
// bits per sample, rows top to bottom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kevra {

struct Image {
    int width = 0;
    int height = 0;
    int bits = 8;                // 8 or 16: the range of every sample
    std::vector<uint16_t> rgba;  // width * height * 4 samples, R G B A

    Image() = default;
    Image(int w, int h, int b)
        : width(w), height(h), bits(b), rgba(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0) {}

    int max_value() const { return bits == 16 ? 65535 : 255; }
    uint16_t *at(int x, int y) {
        return rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 4;
    }
    const uint16_t *at(int x, int y) const {
        return rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 4;
    }
};

}  // namespace kevra
