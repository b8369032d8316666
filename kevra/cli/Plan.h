// kevra plan: what a farm needs to know before it splits a shot, as text
// or JSON. The figures come from the renderer's own plan (frame setup of
// every frame through the host), never from the effect's arithmetic.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "run/Renderer.h"
#include "settings/FrameRange.h"
#include "settings/Values.h"

namespace kevra {

struct RunPlanReport {
    std::string input;
    FrameSpan shot;
    std::vector<int64_t> frames;  // those render would render, in order
    int64_t skipped = 0;          // left out by --skip-existing
    Ratio fps;
    bool keep_size = false;
    int cores = 1;             // the CPUs the process may run on
    std::uint64_t budget = 0;  // the memory budget, bytes
    ShotPlan plan;             // one setup per frame
};

// The rectangle of layer pixels the frames are written in, as --canvas
// takes it: "558x288-150+0".
std::string CanvasText(const Canvas &canvas);

// The frames render would run at once by default: one per CPU, as many as
// the memory budget holds, no more than there are frames.
int RecommendedJobs(const RunPlanReport &report);

void PrintRunPlan(const RunPlanReport &report, bool json, std::FILE *out);

}  // namespace kevra
