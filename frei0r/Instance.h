// One frei0r instance: a simulated host of its own, set up for the frame size
// the instance was made for (global setup, params setup), that renders every
// frame with the values the frei0r host set (frame setup, render). Nothing
// but those values carries from one frame to the next, so a host may render
// any time in any order, and one instance per thread runs without locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Parameters.h"
#include "simhost/SimHost.h"

namespace kevra_frei0r {

// The effect's controls as the instance found them among the declared
// definitions, with the ranges of the two sliders.
struct EffectControls {
    PF_ParamIndex kevra = -1, stretching = -1, height = -1, floor = -1, set_color = -1, color = -1;
    Range kevra_range, height_range;
};

class Instance {
public:
    // Throws when the effect cannot be set up for frames of this size.
    Instance(const simhost::Module &module, unsigned width, unsigned height);

    Frei0rValues &values() { return values_; }
    const Frei0rValues &values() const { return values_; }

    // Renders one frame of width x height RGBA pixels (straight alpha) into
    // out, at the frame's size and position as a host composites the
    // effect's output; input and output may be the same memory. Throws on
    // failure, with out cleared to transparent black.
    void Update(const uint32_t *in, uint32_t *out);

private:
    void ApplyValues();
    void RenderFrame(uint32_t *out);

    simhost::Host host_;
    EffectControls controls_;
    Frei0rValues values_;
    simhost::World input_;
    // The part of the effect's output the frame shows, kept for the next
    // frame of the same size and cleared before each render.
    std::unique_ptr<simhost::World> window_;
};

}  // namespace kevra_frei0r
