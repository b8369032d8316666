// Everything one frame needs, from the control values and the host's scale
// factors: the folded lean, whether anything of the layer is left, the
// enlarged output, the sampling box and the per-pixel factors. Frame setup
// and render both take their numbers from PlanFrame, and so do the tests,
// the benchmarks and the fuzzer. No host types.
#pragma once

#include <cstdint>

#include "core/Geometry.h"

// The controls that shape the frame, in the units the host shows.
struct ControlValues {
    double shear_percent;   // the lean, in percent
    double height_percent;  // vertical scale about the floor, in percent
    bool stretching;        // off: the layer tilts about the floor and shortens
    double floor_y;         // the floor's y in layer pixels
};

// The host's ANSI asin and cos, which the fold calls.
struct TrigFunctions {
    TrigFunction asin;
    TrigFunction cos;
};

// The size of the input layer, in buffer pixels.
struct LayerSize {
    int32_t width;
    int32_t height;
};

// The per-frame factors the pixel functions read, narrowed to floats.
struct PixelFactors {
    float floor_y;       // the floor's y in layer pixels
    float shear_over_h;  // buffer shear / h
    float inv_h;         // 1 / h
};

struct FramePlan {
    ShearSetup shear;     // the folded lean; h as the fold left it
    bool cleared;         // collapsed or h == 0: the output is transparent black, nothing is sampled
    double buffer_shear;  // the shear in buffer pixels
    OutputExtent extent;  // the enlarged output (a collapsed layer keeps a band of rows about the floor)
    SamplingBox box;      // unset when cleared
    PixelFactors pixel;   // unset when cleared
};

FramePlan PlanFrame(const ControlValues &controls, const ScaleInfo &scale, TrigFunctions trig, LayerSize layer);
