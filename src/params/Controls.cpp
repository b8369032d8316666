/*
 * Turns raw host parameter fields into plain numbers and flags, either from the array the host
 * passed or from a check-out that lasts one call.
 */
#include "params/Controls.h"

#include "host/ParamCheckout.h"

namespace {

// Sliders and point coordinates arrive as 16.16 fixed point, so a stored 3276800 reads as 50.0;
// dividing by a double keeps the fraction.
constexpr double kFixedOne = 65536.0;

}  // namespace

ControlValues ReadControls(PF_ParamDef *params[]) {
    ControlValues controls{};
    controls.shear_percent = params[PARAM_SHEAR]->u.fd.value / kFixedOne;
    controls.height_percent = params[PARAM_HEIGHT]->u.fd.value / kFixedOne;
    controls.stretching = params[PARAM_STRETCHING]->u.bd.value != 0;
    controls.floor_y = params[PARAM_FLOOR]->u.td.y_value / kFixedOne;
    return controls;
}

bool CheckedOutCheckbox(PF_InData *in_data, PF_ParamIndex index) {
    ParamCheckout param(in_data, index);
    return param.def().u.bd.value != 0;
}

double CheckedOutFixed(PF_InData *in_data, PF_ParamIndex index) {
    ParamCheckout param(in_data, index);
    return param.def().u.fd.value / kFixedOne;
}

double CheckedOutPointY(PF_InData *in_data, PF_ParamIndex index) {
    ParamCheckout param(in_data, index);
    return param.def().u.td.y_value / kFixedOne;
}
