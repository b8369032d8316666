#include "Scene.h"

#include <cstdint>

namespace kevra_bench {

using simhost::Depth;

std::string SceneName(const Scene &s) {
    std::string size = s.width == 3840 && s.height == 2160   ? "4K"
                       : s.width == 1920 && s.height == 1080 ? "1080p"
                                                              : std::to_string(s.width) + "x" + std::to_string(s.height);
    const char *depth = s.depth == Depth::k8 ? "8bit" : s.depth == Depth::k16 ? "16bit" : "float";
    auto number = [](double v) {
        const long n = static_cast<long>(v);
        return static_cast<double>(n) == v ? std::to_string(n) : std::to_string(v);
    };
    return size + "/" + depth + "/K" + number(s.shear_percent) + "/H" + number(s.height_pct) + "/" +
           (s.stretching ? "stretch" : "tilt") + "/" + (s.set_color ? "setcolor" : "plain");
}

std::vector<Scene> FullMatrix() {
    std::vector<Scene> scenes;
    const int sizes[][2] = {{1920, 1080}, {3840, 2160}};
    for (const auto &size : sizes)
        for (Depth depth : {Depth::k8, Depth::k16})
            for (double shear_percent : {0.0, 30.0, 300.0})
                for (double height : {100.0, 50.0, 5.0})
                    for (bool stretching : {true, false})
                        for (bool set_color : {false, true})
                            scenes.push_back({size[0], size[1], depth, shear_percent, height, stretching, set_color});
    return scenes;
}

simhost::World PatternLayer(int width, int height, Depth depth) {
    simhost::World world(width, height, depth);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A cheap hash for fine detail over smooth gradients.
            uint32_t hash = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
            hash ^= hash >> 15;
            const int a = 128 + (x * 127) / (width > 1 ? width - 1 : 1);
            const int r = (x * 255) / (width > 1 ? width - 1 : 1);
            const int g = (y * 255) / (height > 1 ? height - 1 : 1);
            const int b = static_cast<int>(hash & 0xFF);
            switch (depth) {
                case Depth::k8:
                    world.px8(x, y) = {static_cast<A_u_char>(a), static_cast<A_u_char>(r), static_cast<A_u_char>(g),
                                       static_cast<A_u_char>(b)};
                    break;
                case Depth::k16:
                    world.px16(x, y) = {static_cast<A_u_short>(a * 128), static_cast<A_u_short>(r * 128 + (hash >> 25)),
                                        static_cast<A_u_short>(g * 128), static_cast<A_u_short>(b * 128)};
                    break;
                case Depth::kFloat:
                    world.pxf(x, y) = {a / 255.0f, r / 255.0f, g / 255.0f, b / 255.0f};
                    break;
            }
        }
    }
    return world;
}

}  // namespace kevra_bench
