// The host's callbacks and suite functions, each named after the field it
// fills. Their tables are set up in Host.cpp and Suites.cpp.
#pragma once

#include "host/HostApi.h"

namespace simhost {

// PF_InData::inter
PF_Err checkout_param(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time, A_long time_step,
                      A_u_long time_scale, PF_ParamDef *param);
// Only counts the call; param is never looked at, so it may be null.
PF_Err checkin_param(PF_ProgPtr effect_ref, PF_ParamDef *param);
// Point values are converted on a copy, so *def is left as the effect filled it.
PF_Err add_param(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);

// PF_InData::utils
PF_Err fill(PF_ProgPtr effect_ref, const PF_Pixel *color, const PF_LRect *dst_rect, PF_EffectWorld *world);
PF_Err area_sample(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB *params, PF_Pixel *dst_pixel);
PF_Err area_sample16(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB *params, PF_Pixel16 *dst_pixel);
double ansi_atan(double v);
double ansi_ceil(double v);
double ansi_cos(double v);
double ansi_exp(double v);
double ansi_fabs(double v);
double ansi_floor(double v);
double ansi_log(double v);
double ansi_log10(double v);
double ansi_sin(double v);
double ansi_sqrt(double v);
double ansi_tan(double v);
double ansi_asin(double v);
double ansi_acos(double v);
A_long ansi_sprintf(A_char *buffer, const A_char *format, ...);

// SPBasicSuite
SPErr AcquireSuite(const char *name, int32_t version, const void **suite);
// Gets no effect_ref, so the host must be current on the calling thread; Host's commands and the
// iterator's threads see to that.
SPErr ReleaseSuite(const char *name, int32_t version);

// The suites
PF_Err PF_GetPixelFormat(const PF_EffectWorld *world, PF_PixelFormat *pixel_format);
PF_Err PF_UpdateParamUI(PF_ProgPtr effect_ref, PF_ParamIndex param_index, const PF_ParamDef *defP);
PF_Err PF_GetFloatingPointColorFromColorDef(PF_ProgPtr effect_ref, const PF_ParamDef *color_param,
                                            PF_PixelFloat *float_color);
PF_Err area_sample_float(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB *params,
                         PF_PixelFloat *dst_pixel);
// The three iterators ignore the progress range and clip area to dst, a null area meaning all of
// it. With a null src, pix_fn gets the output pixel as its input too. Rows run on several threads
// at once, so whatever refcon points to must bear concurrent use.
PF_Err iterate8(PF_InData *in_data, A_long progress_base, A_long progress_final, PF_EffectWorld *src,
                const PF_Rect *area, void *refcon, PF_IteratePixel8Func pix_fn, PF_EffectWorld *dst);
// A dst whose pixels are smaller than PF_Pixel16 is refused before anything is written.
PF_Err iterate16(PF_InData *in_data, A_long progress_base, A_long progress_final, PF_EffectWorld *src,
                 const PF_Rect *area, void *refcon, PF_IteratePixel16Func pix_fn, PF_EffectWorld *dst);
// If several rows report failures, the error of the lowest one is returned; rows after it may
// already have been written.
PF_Err iterate_float(PF_InData *in_data, A_long progress_base, A_long progress_final, PF_EffectWorld *src,
                     const PF_Rect *area, void *refcon, PF_IteratePixelFloatFunc pix_fn, PF_EffectWorld *dst);

}  // namespace simhost
