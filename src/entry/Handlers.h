#pragma once

#include "HostApi.h"

// Writes the about text into out_data->return_msg; the host calls it at
// PF_Cmd_ABOUT, at any time.
PF_Err HandleAbout(PF_InData *in_data, PF_OutData *out_data);

// Reports the version and flags; the host calls it once at PF_Cmd_GLOBAL_SETUP
// after loading the module.
PF_Err HandleGlobalSetup(PF_InData *in_data, PF_OutData *out_data);
