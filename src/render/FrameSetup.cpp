/*
 * Works out the output buffer's size and origin for a frame. HandleFrameSetup takes the controls
 * and the input layer's size from params, PlanHostFrame adds the host's scale and trigonometry,
 * and the plan's extent goes back through out_data.
 */
#include "render/FrameSetup.h"

#include "host/CommandHandlers.h"
#include "params/Controls.h"

ScaleInfo ScaleInfoFromInData(const PF_InData *in_data) {
    return MakeScaleInfo(in_data->pixel_aspect_ratio.num, in_data->pixel_aspect_ratio.den, in_data->downsample_x.num,
                         in_data->downsample_x.den, in_data->downsample_y.num, in_data->downsample_y.den);
}

FramePlan PlanHostFrame(const PF_InData *in_data, const ControlValues &controls, LayerSize layer) {
    // The plan computes with the host's own asin and cos, so in_data->utils must be valid by this
    // point.
    const TrigFunctions trig{in_data->utils->ansi.asin, in_data->utils->ansi.cos};
    return PlanFrame(controls, ScaleInfoFromInData(in_data), trig, layer);
}

PF_Err HandleFrameSetup(PF_InData *in_data, PF_OutData *out_data, PF_ParamDef *params[]) {
    // Frame setup reads the values the host passed; nothing is checked out.
    const PF_LayerDef &layer = params[PARAM_INPUT]->u.ld;
    const FramePlan plan = PlanHostFrame(in_data, ReadControls(params), LayerSize{layer.width, layer.height});
    out_data->width = plan.extent.width;
    out_data->height = plan.extent.height;
    out_data->origin.h = plan.extent.origin_h;
    out_data->origin.v = plan.extent.origin_v;
    return PF_Err_NONE;
}
