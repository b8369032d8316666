// One scene set up in the simulated host with the effect loaded: the whole
// frame through MainEntry, and its floor, the same output pixels sampled by
// the same host sampler at the positions the effect asks for, with no effect
// in between. Outputs are allocated once, so neither run pays for memory.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/HostApi.h"
#include "Scene.h"
#include "core/FramePlan.h"
#include "simhost/SimHost.h"

namespace kevra_bench {

class FrameRig {
public:
    explicit FrameRig(const Scene &scene);
    ~FrameRig();
    FrameRig(const FrameRig &) = delete;
    FrameRig &operator=(const FrameRig &) = delete;

    // Iterator threads for both runs; 0 is every hardware thread.
    void SetThreads(int threads) { host_.options().threads = threads; }

    // PF_Cmd_FRAME_SETUP and PF_Cmd_RENDER through MainEntry.
    PF_Err RunFrame();
    // The host's iterator and area sampler over the same pixels at the
    // precomputed positions and box.
    PF_Err RunFloor();

    // The effect clears a collapsed layer without sampling; there is no floor.
    bool collapsed() const { return collapsed_; }
    int64_t output_pixels() const { return int64_t{setup_.width} * setup_.height; }
    const PF_SampPB &sampling() const { return sampling_; }
    // Runs both once and compares their outputs (the alpha only in Set
    // Color mode, where the effect paints the colour over the sample).
    bool FloorMatchesFrame();

private:
    template <typename Pixel, typename Iterate>
    PF_Err IterateFloor(const Iterate *suite);

    Scene scene_;
    simhost::Host host_;
    simhost::World input_;
    simhost::FrameSetupResult setup_;
    std::unique_ptr<simhost::World> frame_out_;
    std::unique_ptr<simhost::World> floor_out_;
    bool collapsed_ = false;
    PF_SampPB sampling_{};
    std::vector<FixedPoint> positions_;  // row by row over the output
    const void *iterate_suite_ = nullptr;
};

}  // namespace kevra_bench
