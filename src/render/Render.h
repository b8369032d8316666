#pragma once

#include "HostApi.h"
#include "entry/EffectContext.h"

// The output's pixel format, asked of the host once per context and cached.
PF_PixelFormat GetPixelFormat(EffectContext &context);

// Draws one frame; the host calls it at PF_Cmd_RENDER after frame setup.
PF_Err HandleRender(EffectContext &context);

PF_Err Render8(EffectContext &context);
PF_Err Render16(EffectContext &context);
PF_Err RenderFloat(EffectContext &context);
