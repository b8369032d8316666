// Samples at the world's own depth, bit for bit against their definition in
// exact integers: alpha = sum(w a) / area, colour = sum(w a c) / sum(w a)
// (or sum(w c) / area where the box holds no alpha), each rounded with
// halves up and clamped to full scale. The boxes sit where the sampler
// takes shortcuts: opaque boxes wholly inside the world against one pixel
// a step below full or a box reaching past the edge, and areas and alpha
// sums on either side of the bounds of its 64-bit arithmetic.
#include <array>
#include <string>
#include <vector>

#include "ExactSample.h"
#include "HostFixture.h"
#include "SamplerRounding.h"

namespace simhost_test {
namespace {

__extension__ typedef unsigned __int128 Wide;

// A world of the given depth whose every pixel is opaque, with colours that
// vary from pixel to pixel.
World Opaque(A_long w, A_long h, Depth depth) {
    World world(w, h, depth);
    for (A_long y = 0; y < h; ++y) {
        for (A_long x = 0; x < w; ++x) {
            const uint32_t v = uint32_t(x * 2654435761u) ^ uint32_t(y * 40503u * 65537u);
            if (depth == Depth::k8) {
                world.px8(x, y) = {255, A_u_char(v), A_u_char(v >> 8), A_u_char(v >> 16)};
            } else {
                world.px16(x, y) = {32768, A_u_short(v % 32769), A_u_short((v >> 7) % 32769),
                                    A_u_short((v >> 13) % 32769)};
            }
        }
    }
    return world;
}

void SetAlpha(World &world, A_long x, A_long y, uint32_t alpha) {
    if (world.depth() == Depth::k8)
        world.px8(x, y).alpha = A_u_char(alpha);
    else
        world.px16(x, y).alpha = A_u_short(alpha);
}

std::array<uint32_t, 4> Take(BareHost &h, World &src, PF_Fixed x, PF_Fixed y, PF_Fixed rx, PF_Fixed ry) {
    PF_SampPB pb{};
    pb.x_radius = rx;
    pb.y_radius = ry;
    pb.src = src.def();
    if (src.depth() == Depth::k8) {
        PF_Pixel p{};
        EXPECT_EQ(h.in().utils->area_sample(h.ref(), x, y, &pb, &p), PF_Err_NONE);
        return {p.alpha, p.red, p.green, p.blue};
    }
    PF_Pixel16 p{};
    EXPECT_EQ(h.in().utils->area_sample16(h.ref(), x, y, &pb, &p), PF_Err_NONE);
    return {p.alpha, p.red, p.green, p.blue};
}

TEST(AreaSampleRounding, SamplesEqualTheirExactDefinitionWhereTheSamplerTakesShortcuts) {
    struct Case {
        const char *what;
        PF_Fixed rx, ry;
        // Changes to the opaque world before sampling.
        enum { kOpaque, kOneStepBelow, kTransparent, kAlphaAboveFull, kNoise } world;
    };
    constexpr PF_Fixed k64 = 64 << 16;  // a 128-pixel side: a box of 2^46 units
    const Case cases[] = {
        {"unit box, opaque", 32768, 32768, Case::kOpaque},
        {"unit box, one pixel a step below full", 32768, 32768, Case::kOneStepBelow},
        {"the effect's 1.6 x 1, opaque", 52428, 32768, Case::kOpaque},
        {"the effect's 1.6 x 1, one pixel a step below full", 52428, 32768, Case::kOneStepBelow},
        {"the effect's 1.6 x 1, noise", 52428, 32768, Case::kNoise},
        {"zero half-sizes, noise", 0, 0, Case::kNoise},
        {"3 x 20, one pixel a step below full", 98304, 655360, Case::kOneStepBelow},
        {"10 x 10, transparent", 327680, 327680, Case::kTransparent},
        {"10 x 10, alphas above full", 327680, 327680, Case::kAlphaAboveFull},
        {"just under 2^46 units, opaque", k64, k64 - 1, Case::kOpaque},
        {"just under 2^46 units, alphas above full", k64, k64 - 1, Case::kAlphaAboveFull},
        {"2^46 units, noise", k64, k64, Case::kNoise},
        {"2^45 units, alphas above full", k64, k64 / 2, Case::kAlphaAboveFull},
    };
    for (Depth depth : {Depth::k8, Depth::k16}) {
        const uint32_t full = depth == Depth::k8 ? 255 : 32768;
        for (const Case &c : cases) {
            World src = Opaque(300, 280, depth);
            uint32_t state = 7;
            auto next = [&state] {
                state = state * 1664525u + 1013904223u;
                return state >> 8;
            };
            for (A_long y = 0; y < src.height(); ++y) {
                for (A_long x = 0; x < src.width(); ++x) {
                    if (c.world == Case::kOneStepBelow && x == 150 && y == 140) SetAlpha(src, x, y, full - 1);
                    if (c.world == Case::kTransparent) SetAlpha(src, x, y, 0);
                    if (c.world == Case::kAlphaAboveFull) SetAlpha(src, x, y, depth == Depth::k8 ? 255 : 65535 - x);
                    if (c.world == Case::kNoise) SetAlpha(src, x, y, next() % (full + 1));
                }
            }
            // Around the pixel a step below full, then past every edge.
            std::vector<std::array<PF_Fixed, 2>> at;
            for (int n = 0; n < 8; ++n) at.push_back({(150 << 16) - 40000 + n * 11111, (140 << 16) - 30000 + n * 7919});
            const PF_Fixed right = (300 << 16) - 32768, bottom = (280 << 16) - 32768;
            for (PF_Fixed edge : {-32768 - 5, -32768 + 3, 0, 12345}) {
                at.push_back({edge, 140 << 16});
                at.push_back({150 << 16, edge});
                at.push_back({right - edge, 140 << 16});
                at.push_back({150 << 16, bottom - edge});
            }
            BareHost h;
            for (const auto &p : at) {
                const std::array<uint32_t, 4> want = Exact(src, p[0], p[1], c.rx, c.ry);
                EXPECT_EQ(Take(h, src, p[0], p[1], c.rx, c.ry), want)
                    << c.what << ", " << (depth == Depth::k8 ? 8 : 16) << " bits, at " << p[0] / 65536.0 << ","
                    << p[1] / 65536.0;
            }
        }
    }
}

// An effect's row of samples moves its box along by whole pixels, and the
// sampler reuses the last box's weights for it: walked across each edge and
// back, in each direction, every sample still equals its definition.
TEST(AreaSampleRounding, BoxesMovedAlongByWholePixelsAcrossTheEdgesEqualTheirDefinition) {
    const PF_Fixed radii[][2] = {{32768, 32768}, {52428, 32768}, {98304, 20000}, {0, 32768}, {32768, 0}};
    for (Depth depth : {Depth::k8, Depth::k16}) {
        World src = Opaque(9, 7, depth);
        SetAlpha(src, 0, 3, depth == Depth::k8 ? 17 : 1700);
        SetAlpha(src, 8, 0, 0);
        BareHost h;
        for (const auto &r : radii) {
            for (int axis = 0; axis < 2; ++axis) {
                for (int step : {1, -1}) {
                    for (int n = 0; n < 16; ++n) {
                        const int i = step > 0 ? n - 4 : 11 - n;  // from beyond one edge to beyond the other
                        const PF_Fixed along = i * 65536 + 23456, across = 3 * 65536 + 12345;
                        const PF_Fixed x = axis == 0 ? along : across, y = axis == 0 ? across : along;
                        EXPECT_EQ(Take(h, src, x, y, r[0], r[1]), Exact(src, x, y, r[0], r[1]))
                            << (depth == Depth::k8 ? 8 : 16) << " bits, box " << r[0] << " x " << r[1] << " at "
                            << x / 65536.0 << "," << y / 65536.0;
                    }
                }
            }
        }
    }
}

// Averages that fall exactly between two values round up, and a hair below
// the half rounds down, whether the box is opaque or not: the integer
// correction decides both, whatever the estimate said.
TEST(AreaSampleRounding, HalvesRoundUpAndAHairBelowRoundsDown) {
    for (Depth depth : {Depth::k8, Depth::k16}) {
        const uint32_t full = depth == Depth::k8 ? 255 : 32768;
        for (uint32_t alpha : {full, full - 1, full / 2 + 1}) {
            // Two columns, red 100 and 101, each covered by half: the
            // average is exactly 100.5. A box 1/65536 further right takes a
            // hair more of the second.
            World src(4, 3, depth);
            for (A_long y = 0; y < 3; ++y) {
                for (A_long x = 0; x < 4; ++x) {
                    const uint32_t red = x < 2 ? 100 : 101;
                    if (depth == Depth::k8)
                        src.px8(x, y) = {A_u_char(alpha), A_u_char(red), 0, 0};
                    else
                        src.px16(x, y) = {A_u_short(alpha), A_u_short(red), 0, 0};
                }
            }
            BareHost h;
            const PF_Fixed centre = (1 << 16) + 32768, row = 1 << 16;
            for (PF_Fixed dx : {-1, 0, 1}) {
                const std::array<uint32_t, 4> want = Exact(src, centre + dx, row, 65536, 32768);
                EXPECT_EQ(want[1], dx < 0 ? 100u : 101u);
                EXPECT_EQ(Take(h, src, centre + dx, row, 65536, 32768), want)
                    << (depth == Depth::k8 ? 8 : 16) << " bits, alpha " << alpha << ", offset " << dx;
            }
        }
    }
}

// The rounding step alone, against its contract: from n modulo 2^64, any
// divisor below 2^61 and any estimate within 1/4 of n / d, the quotient
// rounded with halves up and clamped, on both sides of every half.
TEST(AreaSampleRounding, RoundingCorrectsAnyEstimateWithinAQuarter) {
    struct Case {
        Wide n;
        uint64_t d;
        uint32_t full;
    };
    std::vector<Case> cases;
    const uint64_t big = (uint64_t{1} << 61) - 1;  // the largest divisor allowed
    for (uint32_t full : {255u, 32768u}) {
        for (uint64_t d :
             {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{255} << 33, (uint64_t{6} << 40) + 1, big - 1, big}) {
            for (uint32_t q : {0u, 1u, 100u, full - 1, full, full + 7}) {
                // The smallest n with n / d >= q + 1/2, and its neighbours:
                // exactly the half where d is even, a hair past it where not.
                const Wide half = (Wide(2 * q + 1) * d + 1) / 2;
                for (int step : {-1, 0, 1}) cases.push_back({half + step, d, full});
                cases.push_back({Wide(q) * d, d, full});
            }
        }
    }
    for (const Case &c : cases) {
        const Wide exact = std::min<Wide>((2 * c.n + c.d) / (2 * c.d), c.full);
        const double quotient = static_cast<double>(c.n) / static_cast<double>(c.d);
        for (double off : {-0.24, -1e-9, 0.0, 1e-9, 0.24}) {
            if (quotient + off < 0) continue;
            EXPECT_EQ(simhost::RoundHalfUp(static_cast<uint64_t>(c.n), c.d, quotient + off, c.full), exact)
                << "n / d = " << quotient << " (d " << c.d << "), estimate off by " << off << ", full " << c.full;
        }
    }
}

}  // namespace
}  // namespace simhost_test
