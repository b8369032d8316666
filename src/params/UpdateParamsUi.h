#pragma once

#include "HostApi.h"
#include "entry/EffectContext.h"

// Enables the Color control exactly while Set Color is on; the host calls it
// at PF_Cmd_USER_CHANGED_PARAM and PF_Cmd_UPDATE_PARAMS_UI.
PF_Err HandleUpdateParamsUi(EffectContext &context);
