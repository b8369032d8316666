#pragma once

#include "HostApi.h"
#include "core/FramePlan.h"

// Builds the scale from buffer to layer units from the host's pixel aspect
// ratio and downsampling.
ScaleInfo ScaleInfoFromInData(const PF_InData *in_data);

// The frame's plan from the controls, with the host's scale and trigonometry.
FramePlan PlanHostFrame(const PF_InData *in_data, const ControlValues &controls, LayerSize layer);

// Enlarges the output so the leaning layer fits; the host calls it at
// PF_Cmd_FRAME_SETUP before every render.
PF_Err HandleFrameSetup(PF_InData *in_data, PF_OutData *out_data, PF_ParamDef *params[]);
