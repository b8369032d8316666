#pragma once

#include "HostApi.h"
#include "render/Geometry.h"

// Builds the scale from buffer to layer units from the host's pixel aspect
// ratio and downsampling.
ScaleInfo ScaleInfoFromInData(const PF_InData *in_data);

// Enlarges the output so the leaning layer fits; the host calls it at
// PF_Cmd_FRAME_SETUP before every render.
PF_Err HandleFrameSetup(PF_InData *in_data, PF_OutData *out_data, PF_ParamDef *params[]);
