/*
 * Turns benchmark scenes into readable labels and builds the full list of setting combinations.
 */
#include "Scene.h"

#include <cstdint>

namespace kevra_bench {

using simhost::Depth;

std::string SceneName(const Scene &s) {
    std::string size = s.width == 3840 && s.height == 2160   ? "4K"
                       : s.width == 1920 && s.height == 1080 ? "1080p"
                                                             : std::to_string(s.width) + "x" + std::to_string(s.height);
    const char *depth = s.depth == Depth::k8 ? "8bit" : s.depth == Depth::k16 ? "16bit" : "float";
    // Whole numbers print without decimals and others with six: 30.0 gives "30", 12.5 gives
    // "12.500000".
    auto number = [](double v) {
        const long n = static_cast<long>(v);
        return static_cast<double>(n) == v ? std::to_string(n) : std::to_string(v);
    };
    return size + "/" + depth + "/K" + number(s.shear_percent) + "/H" + number(s.height_pct) + "/" +
           (s.stretching ? "stretch" : "tilt") + "/" + (s.set_color ? "setcolor" : "plain");
}

// Two sizes, two depths, three shears, three heights and two states for each switch make 144
// scenes. The innermost loop varies fastest, so plain and setcolor versions of a scene are
// neighbours.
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

}  // namespace kevra_bench
