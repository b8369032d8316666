// The render at each depth, and the output's pixel format that picks one.
#pragma once

#include "host/HostApi.h"
#include "host/EffectContext.h"

// The output's pixel format, asked of the host once per context and cached.
PF_PixelFormat GetPixelFormat(EffectContext &context);

PF_Err Render8(EffectContext &context);
PF_Err Render16(EffectContext &context);
PF_Err RenderFloat(EffectContext &context);
