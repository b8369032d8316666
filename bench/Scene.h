// One benchmark setting: a layer size and depth and the effect's controls,
// with a short name for the benchmark's label.
#pragma once

#include <string>
#include <vector>

#include "simhost/World.h"

namespace kevra_bench {

struct Scene {
    int width = 1920;
    int height = 1080;
    simhost::Depth depth = simhost::Depth::k8;
    double shear_percent = 30;  // the Kevra control
    double height_pct = 100;
    bool stretching = true;
    bool set_color = false;
};

// For example "4K/16bit/K30/H5/stretch/plain".
std::string SceneName(const Scene &scene);

// Every combination of the sizes, depths, Kevra, Height, Stretching and Set
// Color values the benchmarks cover.
std::vector<Scene> FullMatrix();

}  // namespace kevra_bench
