// The effect's answer to each command the host sends: MainEntry dispatches
// every command with an action to one of these, and each is defined in the
// folder whose work it does (entry/, params/, render/).
#pragma once

#include "host/EffectContext.h"
#include "host/HostApi.h"

// Writes the about text into out_data->return_msg; the host calls it at
// PF_Cmd_ABOUT, at any time.
PF_Err HandleAbout(PF_InData *in_data, PF_OutData *out_data);

// Reports the version and flags; the host calls it once at PF_Cmd_GLOBAL_SETUP
// after loading the module.
PF_Err HandleGlobalSetup(PF_InData *in_data, PF_OutData *out_data);

// Declares the six controls; the host calls it once per instance at PF_Cmd_PARAMS_SETUP.
PF_Err HandleParamsSetup(PF_InData *in_data, PF_OutData *out_data);

// Enlarges the output so the leaning layer fits; the host calls it at
// PF_Cmd_FRAME_SETUP before every render.
PF_Err HandleFrameSetup(PF_InData *in_data, PF_OutData *out_data, PF_ParamDef *params[]);

// Draws one frame; the host calls it at PF_Cmd_RENDER after frame setup.
PF_Err HandleRender(EffectContext &context);

// Enables the Color control exactly while Set Color is on; the host calls it
// at PF_Cmd_USER_CHANGED_PARAM and PF_Cmd_UPDATE_PARAMS_UI.
PF_Err HandleUpdateParamsUi(EffectContext &context);
