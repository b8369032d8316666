/*
 * Works out one frame's numbers in order: the folded lean, the shear in buffer pixels, the output
 * size, then the sampling box and pixel factors.
 */
#include "core/FramePlan.h"

FramePlan PlanFrame(const ControlValues &controls, const ScaleInfo &scale, TrigFunctions trig, LayerSize layer) {
    FramePlan plan{};
    plan.shear =
        NormalizeShear(controls.shear_percent, controls.height_percent, controls.stretching, trig.asin, trig.cos);
    plan.buffer_shear = BufferShear(plan.shear.s, scale);
    // A collapsed layer is sized as if its height were 0, with s left at +1 or -1.
    const double extent_h = plan.shear.collapsed ? 0.0 : plan.shear.h;
    plan.extent = ComputeOutputExtent(layer.width, layer.height, controls.floor_y, extent_h, plan.buffer_shear);

    plan.cleared = plan.shear.collapsed || plan.shear.h == 0.0;
    // Leaving here keeps h == 0 out of the divisions below; box and pixel stay zero from plan{},
    // while extent is already set.
    if (plan.cleared) return plan;
    plan.box = ComputeSamplingBox(plan.shear.h, plan.buffer_shear);
    plan.pixel.floor_y = NarrowToFloat(controls.floor_y);
    plan.pixel.shear_over_h = NarrowToFloat(plan.buffer_shear / plan.shear.h);
    plan.pixel.inv_h = NarrowToFloat(1.0 / plan.shear.h);
    return plan;
}
