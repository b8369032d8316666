/*
 * Builds worlds pixel by pixel from integer formulas of x and y, with no random state, so the same
 * size and depth give the same pixels each time. Each builder works out a colour in 8-bit units
 * and passes it to Store, which converts it to the world's depth. The low bits passed along give
 * 16-bit worlds values that 8-bit ones cannot hold.
 */
#include "support/Layers.h"

#include <cstdint>

namespace kevra_support {

using simhost::Depth;
using simhost::World;

namespace {

struct Argb {
    int a, r, g, b;
};

// Stores a pixel given in 8-bit units at the world's depth: 16-bit channels
// are c * 128 plus the low bits given, float channels c / 255.
void Store(World &world, A_long x, A_long y, Argb c, Argb low = {0, 0, 0, 0}) {
    switch (world.depth()) {
        case Depth::k8:
            world.px8(x, y) = {static_cast<A_u_char>(c.a), static_cast<A_u_char>(c.r), static_cast<A_u_char>(c.g),
                               static_cast<A_u_char>(c.b)};
            break;
        case Depth::k16:
            // For example, 200 with low bits 5 gives 25605. The low bits are ignored at the other
            // depths.
            world.px16(x, y) = {static_cast<A_u_short>(c.a * 128 + low.a), static_cast<A_u_short>(c.r * 128 + low.r),
                                static_cast<A_u_short>(c.g * 128 + low.g), static_cast<A_u_short>(c.b * 128 + low.b)};
            break;
        case Depth::kFloat: world.pxf(x, y) = {c.a / 255.0f, c.r / 255.0f, c.g / 255.0f, c.b / 255.0f}; break;
    }
}

// Red moves by 37 per column and by 11 per row, modulo 256, so adjacent pixels differ. At (2, 1)
// the colour is red 85, green 70, blue 19.
Argb PatternColour(A_long x, A_long y, int alpha) {
    return {alpha, (x * 37 + y * 11) % 256, (y * 53 + 17) % 256, (x * y * 7 + 5) % 256};
}

}  // namespace

World OpaquePatternLayer(A_long width, A_long height, Depth depth, simhost::WorldOptions options) {
    World world(width, height, depth, options);
    for (A_long y = 0; y < height; ++y) {
        for (A_long x = 0; x < width; ++x) {
            // Full opacity is 32768 at 16 bits: 255 * 128 + 128.
            Store(world, x, y, PatternColour(x, y, 255), {128, 0, 0, 0});
        }
    }
    return world;
}

World TranslucentPatternLayer(A_long width, A_long height, Depth depth) {
    World world(width, height, depth);
    for (A_long y = 0; y < height; ++y) {
        // Alpha wraps at 256: (50, 3) gives 259, stored as 3. Colour is not scaled by it, so (0,
        // 0) has alpha 0 but green 17.
        for (A_long x = 0; x < width; ++x) Store(world, x, y, PatternColour(x, y, (x * 5 + y * 3) % 256));
    }
    return world;
}

World EdgedLayer(A_long width, A_long height, Depth depth) {
    World world(width, height, depth);
    for (A_long y = 0; y < height; ++y) {
        for (A_long x = 0; x < width; ++x) {
            // The bottom edge has no border. Only alpha is cleared, so border pixels keep their
            // colour.
            const bool border = x < 3 || y < 2 || x >= width - 2;
            const Argb c{border ? 0 : 255 - (x * y) % 97, (x * 11 + y * 3) % 256, (x * x + 5 * y * y) % 256,
                         ((x ^ y) * 9) % 256};
            // The low bits vary too, where the channel is not zero; full opacity is 32768.
            const auto low = [&](int v, int k) { return v == 0 ? 0 : (x * 7 + y * k) % 128; };
            // Zero channels get no low bits, which keeps the border's alpha exactly 0; the others
            // stay below the next 8-bit step, as low returns at most 127.
            Store(world, x, y, c, {c.a == 255 ? 128 : low(c.a, 1), low(c.r, 3), low(c.g, 5), low(c.b, 11)});
        }
    }
    return world;
}

World GradientGrainLayer(A_long width, A_long height, Depth depth) {
    World world(width, height, depth);
    for (A_long y = 0; y < height; ++y) {
        for (A_long x = 0; x < width; ++x) {
            // A cheap hash for fine detail over smooth gradients.
            uint32_t hash = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
            // The low byte of each product depends only on the low byte of its coordinate, so
            // without folding in higher bits the grain would repeat every 256 pixels.
            hash ^= hash >> 15;
            // Alpha runs from 128 at the left to 255 at the right: with width 5, x = 2 gives 191
            // and red 127. The divisors avoid dividing by zero when a side is 1.
            const Argb c{128 + (x * 127) / (width > 1 ? width - 1 : 1), (x * 255) / (width > 1 ? width - 1 : 1),
                         (y * 255) / (height > 1 ? height - 1 : 1), static_cast<int>(hash & 0xFF)};
            // The hash's top seven bits, 0 to 127, become red's low bits.
            Store(world, x, y, c, {0, static_cast<int>(hash >> 25), 0, 0});
        }
    }
    return world;
}

}  // namespace kevra_support
