// Reading the controls' values: at frame setup from the values the host
// passed, at render from check-outs at the current time. The one place that
// knows which field of which control holds what.
#pragma once

#include "host/HostApi.h"
#include "core/FramePlan.h"
#include "params/ParamTable.h"

// The controls as the host passed them in params[], with no check-out.
ControlValues ReadControls(PF_ParamDef *params[]);

// One control checked out at the current time and checked in again at once.
bool CheckedOutCheckbox(PF_InData *in_data, PF_ParamIndex index);
double CheckedOutFixed(PF_InData *in_data, PF_ParamIndex index);   // in the units the host shows
double CheckedOutPointY(PF_InData *in_data, PF_ParamIndex index);  // in layer pixels

struct RenderControls {
    bool set_color;
    ControlValues frame;
};

// The controls checked out at the current time, one after another in the
// order hosts see them: Set Color, Stretching, the Color (read_color, whose
// reading differs by depth), Floor, Kevra, Height.
template <typename ReadColor>
RenderControls ReadControls(PF_InData *in_data, ReadColor &&read_color) {
    RenderControls controls{};
    controls.set_color = CheckedOutCheckbox(in_data, PARAM_SET_COLOR);
    controls.frame.stretching = CheckedOutCheckbox(in_data, PARAM_STRETCHING);
    read_color();
    controls.frame.floor_y = CheckedOutPointY(in_data, PARAM_FLOOR);
    controls.frame.shear_percent = CheckedOutFixed(in_data, PARAM_SHEAR);
    controls.frame.height_percent = CheckedOutFixed(in_data, PARAM_HEIGHT);
    return controls;
}
