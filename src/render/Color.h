// Reading the Color control at each bit depth.
#pragma once

#include <cstdint>

#include "host/HostApi.h"
#include "host/EffectContext.h"

// The Color control as an opaque 8-bit pixel.
PF_Pixel GetColor8(PF_InData *in_data, PF_ParamIndex index);
// The Color control at 16 bits (full 32768), from the host's float colour
// where the host offers it, else widened from 8 bits.
PF_Pixel16 GetColor16(EffectContext &context, PF_ParamIndex index);
// The Color control as floats (full 1.0), the same way.
PF_PixelFloat GetColorFloat(EffectContext &context, PF_ParamIndex index);

// Hosts from API version 12.11 on give the colour as floats.
bool HostHasFloatColor(PF_SpecVersion version);
// A float channel scaled to 0..32768; NaN and negative values give 0.
uint16_t FloatChannelTo16(float c);
// An 8-bit channel scaled to 0..32768, rounded; 255 gives 32768.
inline uint16_t Channel8To16(uint8_t c) { return static_cast<uint16_t>((c * 32768 + 128) / 255); }
