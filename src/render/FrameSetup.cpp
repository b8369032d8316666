#include "render/FrameSetup.h"

#include "params/ParamTable.h"

ScaleInfo ScaleInfoFromInData(const PF_InData *in_data) {
    return MakeScaleInfo(in_data->pixel_aspect_ratio.num, in_data->pixel_aspect_ratio.den, in_data->downsample_x.num,
                         in_data->downsample_x.den, in_data->downsample_y.num, in_data->downsample_y.den);
}

PF_Err HandleFrameSetup(PF_InData *in_data, PF_OutData *out_data, PF_ParamDef *params[]) {
    // Frame setup reads the values the host passed; nothing is checked out.
    const PF_LayerDef &layer = params[PARAM_INPUT]->u.ld;
    const double kevra = params[PARAM_SHEAR]->u.fd.value / 65536.0;
    const double height = params[PARAM_HEIGHT]->u.fd.value / 65536.0;
    const bool stretching = params[PARAM_STRETCHING]->u.bd.value != 0;
    const double floor_y = params[PARAM_FLOOR]->u.td.y_value / 65536.0;

    ShearSetup setup = NormalizeShear(kevra, height, stretching, in_data->utils->ansi.asin, in_data->utils->ansi.cos);
    if (setup.collapsed) setup.h = 0.0;
    const double shear = BufferShear(setup.s, ScaleInfoFromInData(in_data));
    const OutputExtent extent = ComputeOutputExtent(layer.width, layer.height, floor_y, setup.h, shear);

    out_data->width = extent.width;
    out_data->height = extent.height;
    out_data->origin.h = extent.origin_h;
    out_data->origin.v = extent.origin_v;
    return PF_Err_NONE;
}
