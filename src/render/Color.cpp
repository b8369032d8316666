/*
 * Reads a colour parameter as 8-bit, 16-bit or float pixels. The two deeper readers first try the
 * host's float colour and, when HostFloatColor returns false, convert the result of GetColor8
 * instead.
 */
#include "render/Color.h"

#include "host/ParamCheckout.h"

bool HostHasFloatColor(PF_SpecVersion version) {
    // 12.11 and 13.0 pass, 12.10 does not: the minor version counts only when the major is exactly
    // 12.
    return version.major > 12 || (version.major == 12 && version.minor >= 11);
}

uint16_t FloatChannelTo16(float c) {
    const float v = c * 32768.0f;
    // Written as a negation because every comparison with NaN is false.
    if (!(v > 0.0f)) return 0;  // also NaN
    if (v >= 32768.0f) return 32768;
    // Truncates: 0.3 scales to about 9830.4 and gives 9830.
    return static_cast<uint16_t>(v);
}

PF_Pixel GetColor8(PF_InData *in_data, PF_ParamIndex index) {
    ParamCheckout param(in_data, index);
    PF_Pixel color = param.def().u.cd.value;
    color.alpha = 255;
    return color;
}

namespace {

// The host's float colour; false when the host is too old or the call fails.
bool HostFloatColor(EffectContext &context, PF_ParamIndex index, PF_PixelFloat *color) {
    if (!HostHasFloatColor(context.in_data->version)) return false;
    ParamCheckout param(context.in_data, index);
    // Get throws when the suite cannot be acquired, so that case leaves as a HostError and does
    // not reach the callers' 8-bit fallback.
    const auto *suite = context.suites.Get<PF_ColorParamSuite1>(kPFColorParamSuite, kPFColorParamSuiteVersion1);
    return suite->PF_GetFloatingPointColorFromColorDef(context.in_data->effect_ref, &param.def(), color) == PF_Err_NONE;
}

}  // namespace

PF_Pixel16 GetColor16(EffectContext &context, PF_ParamIndex index) {
    PF_PixelFloat f{};
    if (HostFloatColor(context, index, &f)) {
        return {FloatChannelTo16(f.alpha), FloatChannelTo16(f.red), FloatChannelTo16(f.green),
                FloatChannelTo16(f.blue)};
    }
    const PF_Pixel c = GetColor8(context.in_data, index);
    return {Channel8To16(c.alpha), Channel8To16(c.red), Channel8To16(c.green), Channel8To16(c.blue)};
}

PF_PixelFloat GetColorFloat(EffectContext &context, PF_ParamIndex index) {
    PF_PixelFloat f{};
    if (HostFloatColor(context, index, &f)) return f;
    constexpr float kScale = 1.0f / 255.0f;
    const PF_Pixel c = GetColor8(context.in_data, index);
    return {c.alpha * kScale, c.red * kScale, c.green * kScale, c.blue * kScale};
}
