#pragma once

#include "HostApi.h"

// Declares the six controls; the host calls it once per instance at PF_Cmd_PARAMS_SETUP.
PF_Err HandleParamsSetup(PF_InData *in_data, PF_OutData *out_data);
