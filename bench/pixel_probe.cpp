// Renders one frame of a small layer through the simulated host on one
// thread, for instruction counting under callgrind (bench/callgrind-pixels.sh)
// and for profiling:
//   kevra_pixel_probe WIDTH HEIGHT {8|16} KEVRA HEIGHT_PCT {stretch|tilt} {plain|setcolor} [floor] [repeat=N]
// "floor" renders the floor instead (the host's sampler at precomputed
// positions); repeat=N renders N times. Prints the number of output pixels
// of one frame.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FrameRig.h"

int main(int argc, char **argv) {
    if (argc < 8) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT {8|16} KEVRA HEIGHT_PCT {stretch|tilt} {plain|setcolor} [floor]\n",
                     argv[0]);
        return 2;
    }
    kevra_bench::Scene scene;
    scene.width = std::atoi(argv[1]);
    scene.height = std::atoi(argv[2]);
    scene.depth = std::strcmp(argv[3], "16") == 0 ? simhost::Depth::k16 : simhost::Depth::k8;
    scene.shear_percent = std::atof(argv[4]);
    scene.height_pct = std::atof(argv[5]);
    scene.stretching = std::strcmp(argv[6], "tilt") != 0;
    scene.set_color = std::strcmp(argv[7], "setcolor") == 0;
    bool floor = false;
    int repeat = 1;
    for (int i = 8; i < argc; ++i) {
        if (std::strcmp(argv[i], "floor") == 0) floor = true;
        if (std::strncmp(argv[i], "repeat=", 7) == 0) repeat = std::atoi(argv[i] + 7);
    }

    kevra_bench::FrameRig rig(scene);
    rig.SetThreads(1);
    for (int i = 0; i < repeat; ++i) {
        const PF_Err err = floor ? rig.RunFloor() : rig.RunFrame();
        if (err != PF_Err_NONE) {
            std::fprintf(stderr, "render failed: %d\n", static_cast<int>(err));
            return 1;
        }
    }
    std::printf("%lld\n", static_cast<long long>(rig.output_pixels()));
    return 0;
}
