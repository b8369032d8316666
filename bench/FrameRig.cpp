/*
 * Prepares one scene in the simulated host and runs it in two ways: through the effect, or through
 * the host's iterator and area sampler alone. The constructor sets the parameters, sizes both
 * outputs from the frame setup, and works out a sample position for each output pixel from the
 * effect's own plan. RunFrame and RunFloor then write to separate outputs, which FloorMatchesFrame
 * compares. A collapsed scene stops the preparation early, so it has neither positions nor an
 * iterator suite.
 */
#include "FrameRig.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "params/ParamTable.h"
#include "support/EffectModule.h"
#include "support/Layers.h"

namespace kevra_bench {

using simhost::Depth;
using simhost::World;

namespace {

// What the floor's pixel function reads: one position per output pixel.
template <typename Sampler>
struct FloorRecord {
    const FixedPoint *positions;
    A_long width;
    const PF_SampPB *sampling;
    PF_ProgPtr effect_ref;
    Sampler sample;
};

// Runs once per output pixel and ignores the input pixel. Positions are stored row by row, so with
// a width of 100 the pixel at x 3, y 2 reads entry 203.
template <typename Pixel, typename Sampler>
PF_Err FloorPixel(void *refcon, A_long x, A_long y, Pixel * /*in*/, Pixel *out) {
    const auto &rec = *static_cast<const FloorRecord<Sampler> *>(refcon);
    const FixedPoint p = rec.positions[static_cast<std::size_t>(y) * rec.width + x];
    return rec.sample(rec.effect_ref, p.x, p.y, rec.sampling, out);
}

// Takes size and depth from a, so b must have the same ones; the rig allocates both outputs alike.
bool SameAlpha(const World &a, const World &b) {
    for (A_long y = 0; y < a.height(); ++y) {
        for (A_long x = 0; x < a.width(); ++x) {
            const bool same = a.depth() == Depth::k8 ? a.px8(x, y).alpha == b.px8(x, y).alpha
                                                     : a.px16(x, y).alpha == b.px16(x, y).alpha;
            if (!same) return false;
        }
    }
    return true;
}

}  // namespace

FrameRig::FrameRig(const Scene &scene)
    : scene_(scene),
      host_(kevra_support::EffectModule()),
      input_(kevra_support::GradientGrainLayer(scene.width, scene.height, scene.depth)) {
    if (host_.GlobalSetup() != PF_Err_NONE || host_.ParamsSetup(scene.width, scene.height) != PF_Err_NONE) {
        std::fprintf(stderr, "the effect failed to set up\n");
        std::abort();
    }
    simhost::ParamStore &params = host_.params();
    params.SetFixed(PARAM_SHEAR, scene.shear_percent);
    params.SetFixed(PARAM_HEIGHT, scene.height_pct);
    params.SetCheck(PARAM_STRETCHING, scene.stretching);
    params.SetCheck(PARAM_SET_COLOR, scene.set_color);
    params.SetColor(PARAM_COLOR, PF_Pixel{255, 200, 40, 90});

    // Runs after the parameters are set, since the sizes of both outputs and the origin used below
    // come from this result.
    setup_ = host_.FrameSetup(input_);
    frame_out_ = std::make_unique<World>(setup_.width, setup_.height, scene.depth);
    floor_out_ = std::make_unique<World>(setup_.width, setup_.height, scene.depth);

    // The effect's own plan of the frame, so the floor samples exactly where the effect does.
    const PF_InData &in = host_.in_data();
    const ControlValues controls{scene.shear_percent, scene.height_pct, scene.stretching,
                                 params.At(PARAM_FLOOR, 0.0).u.td.y_value / 65536.0};
    const ScaleInfo scale = MakeScaleInfo(in.pixel_aspect_ratio.num, in.pixel_aspect_ratio.den, in.downsample_x.num,
                                          in.downsample_x.den, in.downsample_y.num, in.downsample_y.den);
    const FramePlan plan = PlanFrame(controls, scale, TrigFunctions{in.utils->ansi.asin, in.utils->ansi.cos},
                                     LayerSize{scene.width, scene.height});
    collapsed_ = plan.cleared;
    // Leaves positions_ empty and iterate_suite_ null; RunFloor and the destructor each test for
    // this case.
    if (collapsed_) return;
    sampling_.x_radius = plan.box.x_radius;
    sampling_.y_radius = plan.box.y_radius;
    sampling_.area = plan.box.area;
    // Points into input_, which must stay in place as long as the floor can run.
    sampling_.src = input_.def();
    sampling_.samp_behave = PF_SampleEdgeBehav_ZERO;

    positions_.resize(static_cast<std::size_t>(output_pixels()));
    std::size_t i = 0;
    for (A_long y = 0; y < setup_.height; ++y) {
        for (A_long x = 0; x < setup_.width; ++x) {
            // The negated origin is the output's top left corner in layer coordinates: with an
            // origin of 40, output column 0 lies at layer column -40.
            positions_[i++] = InverseSamplePosition(x, y, -setup_.origin.h, -setup_.origin.v, plan.pixel.floor_y,
                                                    plan.pixel.shear_over_h, plan.pixel.inv_h);
        }
    }

    const char *name = scene.depth == Depth::k8 ? kPFIterate8Suite : kPFIterate16Suite;
    if (host_.AcquireSuite(name, 1, &iterate_suite_) != 0 || iterate_suite_ == nullptr) {
        std::fprintf(stderr, "the host has no %s\n", name);
        std::abort();
    }
}

// Releases the suite under the same name and version it was acquired with.
FrameRig::~FrameRig() {
    if (iterate_suite_ != nullptr) {
        host_.ReleaseSuite(scene_.depth == Depth::k8 ? kPFIterate8Suite : kPFIterate16Suite, 1);
    }
}

// Frame setup is repeated on every call, so its cost counts as part of the frame. The output keeps
// the size found in the constructor, which holds while the parameters stay unchanged.
PF_Err FrameRig::RunFrame() {
    const simhost::FrameSetupResult setup = host_.FrameSetup(input_);
    if (setup.err != PF_Err_NONE) return setup.err;
    return host_.Render(input_, *frame_out_, setup.origin);
}

template <typename Pixel, typename Iterate>
PF_Err FrameRig::IterateFloor(const Iterate *suite) {
    PF_InData &in = host_.in_data();
    using Sampler = std::conditional_t<sizeof(Pixel) == sizeof(PF_Pixel), PF_AreaSampleFunc, PF_AreaSample16Func>;
    // The two samplers have different types, so the choice is made at compile time and the branch
    // that does not fit Pixel is never instantiated.
    Sampler sampler;
    if constexpr (sizeof(Pixel) == sizeof(PF_Pixel)) {
        sampler = in.utils->area_sample;
    } else {
        sampler = in.utils->area_sample16;
    }
    const FloorRecord<Sampler> rec{positions_.data(), setup_.width, &sampling_, in.effect_ref, sampler};
    const PF_Rect area{0, 0, setup_.width, setup_.height};
    // No source world is passed because FloorPixel samples through rec. The const_cast only
    // satisfies the untyped refcon; FloorPixel reads it back as const.
    return suite->iterate(&in, 0, setup_.height, nullptr, &area, const_cast<FloorRecord<Sampler> *>(&rec),
                          FloorPixel<Pixel, Sampler>, floor_out_->def());
}

PF_Err FrameRig::RunFloor() {
    if (collapsed_) return PF_Err_NONE;
    if (scene_.depth == Depth::k8) {
        return IterateFloor<PF_Pixel>(static_cast<const PF_Iterate8Suite1 *>(iterate_suite_));
    }
    return IterateFloor<PF_Pixel16>(static_cast<const PF_iterate16Suite1 *>(iterate_suite_));
}

// A failure in either run counts as a mismatch. A collapsed scene counts as a match, since
// RunFloor wrote nothing to compare.
bool FrameRig::FloorMatchesFrame() {
    if (RunFrame() != PF_Err_NONE || RunFloor() != PF_Err_NONE) return false;
    if (collapsed_) return true;
    return scene_.set_color ? SameAlpha(*frame_out_, *floor_out_) : frame_out_->SamePixels(*floor_out_);
}

}  // namespace kevra_bench
