// The per-command context built by MainEntry on the stack for a render or a
// control update, and destroyed at the end of that command.
#pragma once

#include "host/HostApi.h"
#include "host/SuiteHolder.h"

struct EffectContext {
    PF_InData *in_data;
    PF_OutData *out_data;
    PF_ParamDef **params;
    PF_EffectWorld *output;  // null for control updates
    PF_EffectWorld *input;   // the input layer; render only
    SuiteHolder suites;
    PF_PixelFormat pixel_format = PF_PixelFormat_INVALID;  // cached by GetPixelFormat

    EffectContext(PF_InData *in, PF_OutData *out, PF_ParamDef **p, PF_EffectWorld *out_world, PF_EffectWorld *in_world)
        : in_data(in), out_data(out), params(p), output(out_world), input(in_world), suites(in->pica_basicP) {}
};
