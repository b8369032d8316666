// The frame's plan from what the host passes: its scale factors and trigonometry.
#pragma once

#include "host/HostApi.h"
#include "core/FramePlan.h"

// Builds the scale from buffer to layer units from the host's pixel aspect
// ratio and downsampling.
ScaleInfo ScaleInfoFromInData(const PF_InData *in_data);

// The frame's plan from the controls, with the host's scale and trigonometry.
FramePlan PlanHostFrame(const PF_InData *in_data, const ControlValues &controls, LayerSize layer);
