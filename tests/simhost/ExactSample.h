// The host's area sample by its definition, in exact integers: alpha =
// sum(w a) / area, colour = sum(w a c) / sum(w a), or sum(w c) / area where
// the box holds no alpha, each rounded with halves up and clamped to full
// scale; w is a pixel's overlap with the box in 1/65536 pixel on each axis.
// The reference the sampler's tests compare with, bit for bit.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "simhost/World.h"

namespace simhost_test {

__extension__ typedef unsigned __int128 ExactWide;

// How much of pixel i ([65536 i - 32768, 65536 i + 32768]) the box's axis
// [c - r, c + r] covers, in 1/65536 pixel; a zero half-size covers the one
// pixel containing c, whole.
inline int64_t Overlap(int64_t c, int64_t r, int64_t i) {
    const int64_t lo = 65536 * i - 32768, hi = lo + 65536;
    if (r == 0) return c >= lo && c < hi ? 65536 : 0;
    const int64_t a = std::max(lo, c - r), b = std::min(hi, c + r);
    return b > a ? b - a : 0;
}

inline ExactWide RoundedQuotient(ExactWide n, ExactWide d, uint32_t full) {
    const ExactWide q = (2 * n + d) / (2 * d);
    return q < full ? q : full;
}

// The sample by its definition, as alpha, red, green, blue.
inline std::array<uint32_t, 4> Exact(const simhost::World &src, PF_Fixed x, PF_Fixed y, PF_Fixed rx, PF_Fixed ry) {
    const bool deep = src.depth() == simhost::Depth::k16;
    const uint32_t full = deep ? 32768 : 255;
    rx = rx < 0 ? -rx : rx;
    ry = ry < 0 ? -ry : ry;
    ExactWide wa = 0, wac[3] = {0, 0, 0}, wc[3] = {0, 0, 0};
    // Only the pixels the box can reach: a pixel's overlap is zero beyond them.
    const auto first = [](int64_t c, int64_t r) { return std::max<int64_t>(0, (c - r - 32768) / 65536 - 1); };
    const auto last = [](int64_t c, int64_t r, int64_t n) {
        return std::min<int64_t>(n - 1, (c + r + 32768) / 65536 + 1);
    };
    for (A_long j = A_long(first(y, ry)); j <= A_long(last(y, ry, src.height())); ++j) {
        const int64_t wy = Overlap(y, ry, j);
        if (wy == 0) continue;
        for (A_long i = A_long(first(x, rx)); i <= A_long(last(x, rx, src.width())); ++i) {
            const int64_t wx = Overlap(x, rx, i);
            if (wx == 0) continue;
            const ExactWide w = ExactWide(wx) * uint64_t(wy);
            uint32_t a, c[3];
            if (deep) {
                const PF_Pixel16 &p = src.px16(i, j);
                a = p.alpha, c[0] = p.red, c[1] = p.green, c[2] = p.blue;
            } else {
                const PF_Pixel &p = src.px8(i, j);
                a = p.alpha, c[0] = p.red, c[1] = p.green, c[2] = p.blue;
            }
            wa += w * a;
            for (int k = 0; k < 3; ++k) {
                wac[k] += w * a * c[k];
                wc[k] += w * c[k];
            }
        }
    }
    const ExactWide area = ExactWide(rx == 0 ? 65536 : 2 * int64_t{rx}) * uint64_t(ry == 0 ? 65536 : 2 * int64_t{ry});
    std::array<uint32_t, 4> out{uint32_t(RoundedQuotient(wa, area, full))};
    for (int k = 0; k < 3; ++k) {
        out[1 + k] = uint32_t(wa != 0 ? RoundedQuotient(wac[k], wa, full) : RoundedQuotient(wc[k], area, full));
    }
    return out;
}

}  // namespace simhost_test
