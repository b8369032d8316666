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

// An opaque-and-translucent layer with detail at every scale, so that no
// sample is trivially zero and every channel differs from its neighbours.
simhost::World PatternLayer(int width, int height, simhost::Depth depth);

}  // namespace kevra_bench
