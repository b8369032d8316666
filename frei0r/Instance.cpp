/*
 * Runs an effect module inside the simulated host as a frei0r filter with 8-bit frames.
 * Construction sets the effect up, finds its controls by type and name, and turns their declared
 * defaults into frei0r values. Each update copies the input frame into a host world, pushes the
 * current values into the host's parameters, asks the effect how large its output is, and renders
 * just the part that falls inside the frame. Effect errors become exceptions, and a failed update
 * leaves a cleared frame behind.
 */
#include "Instance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "FrameCopy.h"

namespace kevra_frei0r {
namespace {

// One in the host's 16.16 fixed point.
constexpr double kFixedOne = 65536.0;

// A checkbox with an empty name array may carry its label behind a pointer instead. The array's
// length is bounded because a full one need not end in a null. The view points into def's strings
// and must not outlive them.
std::string_view DeclaredName(const PF_ParamDef &def) {
    if (def.param_type == PF_Param_CHECKBOX && def.name[0] == '\0' && def.u.bd.u.nameptr != nullptr) {
        return def.u.bd.u.nameptr;
    }
    return std::string_view(def.name, strnlen(def.name, sizeof def.name));
}

Range SliderRange(const PF_ParamDef &def) {
    return Range{def.u.fd.valid_min / kFixedOne, def.u.fd.valid_max / kFixedOne};
}

// The controls by the names the effect declares them under.
EffectControls FindControls(const std::vector<PF_ParamDef> &declared) {
    EffectControls c;
    // Starts at 1 because parameter 0 is the input layer in this plug-in interface, not a control.
    for (std::size_t i = 1; i < declared.size(); ++i) {
        const PF_ParamDef &def = declared[i];
        const std::string_view name = DeclaredName(def);
        const auto index = static_cast<PF_ParamIndex>(i);
        if (def.param_type == PF_Param_FIX_SLIDER && name == "Kevra") {
            c.kevra = index;
            c.kevra_range = SliderRange(def);
        } else if (def.param_type == PF_Param_FIX_SLIDER && name == "Height") {
            c.height = index;
            c.height_range = SliderRange(def);
        } else if (def.param_type == PF_Param_CHECKBOX && name == "Stretching") {
            c.stretching = index;
        } else if (def.param_type == PF_Param_CHECKBOX && name == "Set Color") {
            c.set_color = index;
        } else if (def.param_type == PF_Param_POINT && name == "Floor") {
            c.floor = index;
        } else if (def.param_type == PF_Param_COLOR && name == "Color") {
            c.color = index;
        }
    }
    // An index still negative here had no match; throwing stops the constructor before such an
    // index can reach the parameter store.
    for (PF_ParamIndex index : {c.kevra, c.stretching, c.height, c.floor, c.set_color, c.color}) {
        if (index < 0) throw std::runtime_error("the effect module does not declare the controls this filter sets");
    }
    return c;
}

// The effect's own defaults, as frei0r values for a frame of this size.
Frei0rValues DefaultValues(const simhost::ParamStore &store, const EffectControls &c, unsigned width, unsigned height) {
    Frei0rValues v;
    v.kevra = Clamped01(c.kevra_range.ToUnit(store.Declared(c.kevra).u.fd.dephault / kFixedOne), 0.5);
    v.height = Clamped01(c.height_range.ToUnit(store.Declared(c.height).u.fd.dephault / kFixedOne), 0.5);
    v.stretching = store.Declared(c.stretching).u.bd.dephault != 0;
    v.set_color = store.Declared(c.set_color).u.bd.dephault != 0;
    const PF_PointDef &floor = store.Declared(c.floor).u.td;
    // The point is taken in fixed-point pixels and stored as a fraction of the frame: x = 960 in a
    // 1920 wide frame gives 0.5. ApplyValues multiplies by the size again.
    v.SetFloorDefault(Clamped01(floor.x_value / kFixedOne / width, 0.5),
                      Clamped01(floor.y_value / kFixedOne / height, 1.0));
    const PF_Pixel color = store.Declared(c.color).u.cd.dephault;
    v.color = {color.red / 255.0f, color.green / 255.0f, color.blue / 255.0f};
    return v;
}

// Clamps before rounding, since a value outside 0 to 255 would not fit the byte. 0.5 gives 127.5,
// which rounds to 128.
A_u_char Channel8(float unit) { return static_cast<A_u_char>(std::lround(std::clamp(unit, 0.0f, 1.0f) * 255.0f)); }

void Check(PF_Err err, const char *step) {
    if (err != PF_Err_NONE) throw std::runtime_error(std::string("the effect failed its ") + step);
}

// frei0r sizes are unsigned while the host's are signed, so a side too large for A_long is refused
// here, before the input world is made.
A_long SideOf(unsigned side) {
    if (side == 0 || side > static_cast<unsigned>(std::numeric_limits<A_long>::max())) {
        throw std::invalid_argument("a frame side must be 1 or more pixels");
    }
    return static_cast<A_long>(side);
}

// Worlds of 8-bit pixels whose rows hold nothing beyond them, as frei0r
// frames have no padding either.
simhost::WorldOptions Unpadded() {
    simhost::WorldOptions options;
    options.row_padding_bytes = 0;
    return options;
}

}  // namespace

// The order matters: the controls can be looked up only once params setup has declared them, and
// the defaults are read through the indices found.
Instance::Instance(const simhost::Module &module, unsigned width, unsigned height)
    : host_(module), input_(SideOf(width), SideOf(height), simhost::Depth::k8, Unpadded()) {
    Check(host_.GlobalSetup(), "global setup");
    Check(host_.ParamsSetup(input_.width(), input_.height()), "params setup");
    controls_ = FindControls(host_.declared());
    values_ = DefaultValues(host_.params(), controls_, width, height);
}

// Runs before each frame setup, so changed values take effect on the next update, in the output's
// size as well as its pixels.
void Instance::ApplyValues() {
    simhost::ParamStore &store = host_.params();
    store.SetFixed(controls_.kevra, controls_.kevra_range.FromUnit(values_.kevra));
    store.SetFixed(controls_.height, controls_.height_range.FromUnit(values_.height));
    store.SetCheck(controls_.stretching, values_.stretching);
    store.SetCheck(controls_.set_color, values_.set_color);
    store.SetPoint(controls_.floor, values_.FloorX() * input_.width(), values_.FloorY() * input_.height());
    store.SetColor(controls_.color,
                   PF_Pixel{255, Channel8(values_.color.r), Channel8(values_.color.g), Channel8(values_.color.b)});
}

void Instance::Update(const uint32_t *in, uint32_t *out) {
    // The input is read whole before anything is written: hosts may hand
    // the same buffer for both.
    CopyFrameToWorld(in, input_);
    try {
        RenderFrame(out);
    } catch (...) {
        // An error may come after part of the frame was written, so the whole frame is zeroed,
        // transparent black, before the exception goes on to the caller.
        std::memset(out, 0, static_cast<std::size_t>(input_.width()) * input_.height() * 4);
        throw;
    }
}

void Instance::RenderFrame(uint32_t *out) {
    ApplyValues();
    const simhost::FrameSetupResult setup = host_.FrameSetup(input_);
    Check(setup.err, "frame setup");

    // The effect's output in layer pixels, cut to the frame: only that part
    // is ever shown, so only that part is rendered, into a world of its own
    // whose origin puts the layer's (0, 0) where the effect expects it.
    // Memory follows the frame, however far the effect's output reaches.
    const int64_t w = input_.width(), h = input_.height();
    // The origin is the layer's (0, 0) within the output, so its negative is the output's corner
    // in layer pixels: an origin of (40, 10) starts the output at (-40, -10). The 64-bit type
    // keeps the sums below from overflowing.
    const int64_t out_left = -int64_t{setup.origin.h}, out_top = -int64_t{setup.origin.v};
    const int64_t left = std::clamp<int64_t>(out_left, 0, w);
    const int64_t top = std::clamp<int64_t>(out_top, 0, h);
    // With left as the lower bound the width cannot go negative. In a 100 wide frame, an output
    // 150 wide starting at -20 ends at 130 and is cut to 0..100; one starting at 120 gives left =
    // right = 100, which is empty.
    const int64_t right = std::clamp<int64_t>(out_left + std::max<A_long>(setup.width, 0), left, w);
    const int64_t bottom = std::clamp<int64_t>(out_top + std::max<A_long>(setup.height, 0), top, h);

    const bool whole = left == 0 && top == 0 && right == w && bottom == h;
    // The final copy touches only the window's pixels, so the rest is cleared first. An empty
    // window is never whole, so the early return below leaves a cleared frame.
    if (!whole) std::memset(out, 0, static_cast<std::size_t>(w * h * 4));
    if (right == left || bottom == top) return;

    const auto ww = static_cast<A_long>(right - left), wh = static_cast<A_long>(bottom - top);
    // The window is kept between frames while its size holds. On a change the old one is released
    // before the new one is allocated, so the two never take memory together; a reused one is
    // cleared of the last frame's pixels.
    if (!window_ || window_->width() != ww || window_->height() != wh) {
        window_.reset();
        window_ = std::make_unique<simhost::World>(ww, wh, simhost::Depth::k8, Unpadded());
    } else {
        window_->FillBytes(0);
    }
    // With left = 30 the origin is -30, so layer column 30 lands in window column 0.
    Check(host_.Render(input_, *window_, PF_Point{static_cast<A_long>(-left), static_cast<A_long>(-top)}), "render");
    CopyWorldToFrame(*window_, out, static_cast<unsigned>(w), static_cast<unsigned>(left), static_cast<unsigned>(top));
}

}  // namespace kevra_frei0r
