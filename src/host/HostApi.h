// Declarations of the host's effect plug-in interface: the records the host
// hands over with every command, its callback tables and the suites the
// effect asks for. Written to the host's binary layout on x86-64 (Windows
// and Linux alike); HostApiLayout.h checks every offset and size against
// the host's layout table, HostApiLayout.tsv.
//
// Only fixed-width integers are used: `long` is 64 bits on Linux and 32 on
// Windows, and the host's records use 32-bit fields.
#pragma once

#include <cstdint>

extern "C" {

using A_long = int32_t;
using A_u_long = uint32_t;
using A_short = int16_t;
using A_u_short = uint16_t;
using A_char = char;
using A_u_char = uint8_t;

using PF_Err = int32_t;
using SPErr = int32_t;
using PF_Fixed = int32_t;
using PF_Boolean = char;
using PF_ParamIndex = int32_t;
using PF_PixelFormat = int32_t;
using PF_ProgPtr = void *;  // the host's opaque effect_ref
using PF_Handle = void *;

// Error codes.
constexpr PF_Err PF_Err_NONE = 0;
constexpr PF_Err PF_Err_OUT_OF_MEMORY = 4;
// The fallback for an exception that is neither bad_alloc nor HostError, and the answer of
// PluginDataEntryFunction2 to a null callback.
constexpr PF_Err PF_Err_BAD_CALLBACK_PARAM = 516;

// Command codes.
enum PF_Cmd : int32_t {
    PF_Cmd_ABOUT = 0,
    PF_Cmd_GLOBAL_SETUP = 1,
    // Codes 2, 3, 5 to 9 and 12 fall to Dispatch's default case, which returns PF_Err_NONE.
    PF_Cmd_UNUSED_0 = 2,
    PF_Cmd_GLOBAL_SETDOWN = 3,
    PF_Cmd_PARAMS_SETUP = 4,
    PF_Cmd_SEQUENCE_SETUP = 5,
    PF_Cmd_SEQUENCE_RESETUP = 6,
    PF_Cmd_SEQUENCE_FLATTEN = 7,
    PF_Cmd_SEQUENCE_SETDOWN = 8,
    PF_Cmd_DO_DIALOG = 9,
    PF_Cmd_FRAME_SETUP = 10,
    PF_Cmd_RENDER = 11,
    PF_Cmd_FRAME_SETDOWN = 12,
    PF_Cmd_USER_CHANGED_PARAM = 13,
    PF_Cmd_UPDATE_PARAMS_UI = 14,
};

// Pixel formats: four characters, first letter in the lowest byte.
constexpr PF_PixelFormat PF_PixelFormat_ARGB32 = 0x62677261;   // 'argb'
constexpr PF_PixelFormat PF_PixelFormat_ARGB64 = 0x36316561;   // 'ae16'
constexpr PF_PixelFormat PF_PixelFormat_ARGB128 = 0x32336561;  // 'ae32'
constexpr PF_PixelFormat PF_PixelFormat_INVALID = 0x66646162;  // 'badf'

// Parameter types.
constexpr int32_t PF_Param_LAYER = 0;
// The type selects the member of PF_ParamDefUnion to use: fd for a fixed slider, bd for a
// checkbox, cd for a colour, td for a point and ld for a layer.
constexpr int32_t PF_Param_FIX_SLIDER = 2;
constexpr int32_t PF_Param_CHECKBOX = 4;
constexpr int32_t PF_Param_COLOR = 5;
constexpr int32_t PF_Param_POINT = 6;

// Parameter flags and UI flags.
constexpr int32_t PF_ParamFlag_CANNOT_TIME_VARY = 0x02;
constexpr int32_t PF_ParamFlag_COLLAPSE_TWIRLY = 0x20;
// Asks the host to send PF_Cmd_USER_CHANGED_PARAM when the user changes this parameter.
constexpr int32_t PF_ParamFlag_SUPERVISE = 0x40;
// Belongs in ui_flags; in flags the same bit, 0x20, means PF_ParamFlag_COLLAPSE_TWIRLY.
constexpr int32_t PF_PUI_DISABLED = 0x20;

// World flags and sampling.
constexpr int32_t PF_WorldFlag_DEEP = 0x01;
constexpr uint32_t PF_SampleEdgeBehav_ZERO = 0;

// Out-flags set at global setup.
constexpr int32_t PF_OutFlag_USE_OUTPUT_EXTENT = 0x00000040;
// Without this flag the host does not let frame setup make the output larger than the layer.
constexpr int32_t PF_OutFlag_I_EXPAND_BUFFER = 0x00000200;
constexpr int32_t PF_OutFlag_DEEP_COLOR_AWARE = 0x02000000;
constexpr int32_t PF_OutFlag_SEND_UPDATE_PARAMS_UI = 0x04000000;
// The host may then run renders on several threads at once, so render state has to stay per call,
// as EffectContext does on the stack. It goes in out_flags2, a separate word from the flags above.
constexpr int32_t PF_OutFlag2_SUPPORTS_THREADED_RENDERING = 0x08000000;

struct PF_Pixel {
    A_u_char alpha, red, green, blue;
};
// Full scale is 32768 in this host's 16-bit pixels, not 65535.
struct PF_Pixel16 {
    A_u_short alpha, red, green, blue;
};
struct PF_PixelFloat {
    float alpha, red, green, blue;
};
using PF_Pixel8 = PF_Pixel;

// Right and bottom are exclusive, so the width is right - left.
struct PF_LRect {
    A_long left, top, right, bottom;
};
using PF_Rect = PF_LRect;

struct PF_Point {
    A_long h, v;
};

// Half resolution is 1/2. The signed numerator and unsigned denominator match the parameters of
// MakeScaleInfo, which converts both to double before dividing.
struct PF_RationalScale {
    A_long num;
    A_u_long den;
};

struct PF_SpecVersion {
    A_short major;
    A_short minor;
};

struct PF_SoundFormatInfo {
    double rateF;
    A_short num_channels;
    A_short format;
    A_short sample_size;
};

struct PF_SoundWorld {
    PF_SoundFormatInfo fi;
    A_long num_samples;
    void *dataP;
};

// The same record serves as a layer parameter's value, the input and the output: MainEntry takes
// the input from params[PARAM_INPUT]->u.ld. Pointers are 8-byte aligned, so data lies at offset
// 24, after 4 bytes of padding behind world_flags.
struct PF_LayerDef {
    void *reserved0;
    void *reserved1;
    A_long world_flags;
    // Typed as 8-bit pixels at every depth; code for 16-bit or float worlds has to cast it to the
    // matching pixel type.
    PF_Pixel *data;
    // Distance between rows in bytes, not pixels. Rows may carry padding, so step by this value
    // and not by width times the pixel size.
    A_long rowbytes;
    A_long width;
    A_long height;
    PF_LRect extent_hint;
    void *platform_ref;
    A_long reserved_long1;
    void *reserved_long4;
    PF_RationalScale pix_aspect_ratio;
    void *reserved_long2;
    A_long origin_x;
    A_long origin_y;
    A_long reserved_long3;
    A_long dephault;
};
using PF_EffectWorld = PF_LayerDef;

struct PF_SliderDef {
    A_long value;
    A_char value_str[32];
    A_char value_desc[32];
    A_long valid_min, valid_max;
    A_long slider_min, slider_max;
    A_long dephault;
};

// Values and limits are 16.16, so 50 is stored as 3276800.
struct PF_FixedSliderDef {
    PF_Fixed value;
    A_char value_str[32];
    A_char value_desc[32];
    // Valid limits bound what may be entered; the slider limits below bound the dragging range
    // alone.
    PF_Fixed valid_min, valid_max;
    PF_Fixed slider_min, slider_max;
    PF_Fixed dephault;
    A_short precision;
    A_short display_flags;
};

struct PF_FloatSliderDef {
    double value;
    double phase;
    A_char value_desc[32];
    float valid_min, valid_max;
    float slider_min, slider_max;
    float dephault;
    A_short precision;
    A_short display_flags;
    A_u_long fs_flags;
    float curve_tolerance;
    PF_Boolean useExponent;
    float exponent;
};

struct PF_AngleDef {
    PF_Fixed value;
    PF_Fixed dephault;
    PF_Fixed valid_min, valid_max;
};

// The value is 32 bits wide but the default is a single byte; the two reserved fields fill the gap
// so that the name pointer starts at offset 8.
struct PF_CheckBoxDef {
    A_long value;
    PF_Boolean dephault;
    A_char reserved;
    A_short reserved1;
    union {
        const A_char *nameptr;
    } u;
};

// Holds 8 bits per channel; PF_ColorParamSuite1 gives the colour as floats for deeper frames.
struct PF_ColorDef {
    PF_Pixel value;
    PF_Pixel dephault;
};

// Values are 16.16 pixel positions, whereas the defaults are 16.16 percentages of the layer size:
// 50 * 65536 is the middle.
struct PF_PointDef {
    PF_Fixed x_value;
    PF_Fixed y_value;
    A_char reserved[3];
    PF_Boolean restrict_bounds;
    PF_Fixed x_dephault;
    PF_Fixed y_dephault;
};

// Choices count from 1, and namesptr separates them with '|' characters.
struct PF_PopupDef {
    A_long value;
    A_short num_choices;
    A_short dephault;
    union {
        const A_char *namesptr;
    } u;
};

struct PF_ArbitraryDef {
    A_short id;
    A_short pad;
    PF_Handle dephault;
    PF_Handle value;
    void *refconPV;
};

struct PF_PathDef {
    A_u_long path_id;
    A_long reserved0;
    A_long dephault;
};

struct PF_ButtonDef {
    A_long value;
    union {
        const A_char *namesptr;
    } u;
};

struct PF_Point3DDef {
    double x_value, y_value, z_value;
    double x_dephault, y_dephault, z_dephault;
    A_char reserved[16];
};

// As large as PF_LayerDef, its biggest member at 120 bytes, so a parameter record has one size
// whatever its type.
union PF_ParamDefUnion {
    PF_LayerDef ld;
    PF_SliderDef sd;
    PF_FixedSliderDef fd;
    PF_AngleDef ad;
    PF_CheckBoxDef bd;
    PF_ColorDef cd;
    PF_PointDef td;
    PF_PopupDef pd;
    PF_FloatSliderDef fs_d;
    PF_ArbitraryDef arb_d;
    PF_PathDef path_d;
    PF_ButtonDef button_d;
    PF_Point3DDef point3d_d;
};

struct PF_ParamDef {
    // Both names share the same 4 bytes: writing one overwrites the other.
    union {
        A_long id;
        A_long change_flags;
    } uu;
    A_long ui_flags;
    A_short ui_width;
    A_short ui_height;
    A_long param_type;
    A_char name[32];
    A_long flags;
    A_long unused;
    PF_ParamDefUnion u;
};
using PF_ParamDefPtr = PF_ParamDef *;
using PF_ParamList = PF_ParamDef **;

struct PF_CompositeMode {
    A_long xfer;
    A_long rand_seed;
    A_u_char opacity;
    PF_Boolean rgb_only;
    A_u_short opacitySu;
};

// The three area samplers take this same record and differ in the destination pixel. Radii are
// half-sizes in 16.16, so a one-pixel box has radii of 32768 and an area of 65536.
struct PF_SampPB {
    PF_Fixed x_radius;
    PF_Fixed y_radius;
    PF_Fixed area;
    PF_EffectWorld *src;
    A_u_long samp_behave;
    A_long allow_asynch;
    A_long motion_blur;
    PF_CompositeMode comp_mode;
    PF_Pixel *mask0;
    A_u_char *fcm_table;
    A_u_char *fcd_table;
    A_long reserved[8];
};

// Callback signatures.
using PF_CheckoutParamFunc = PF_Err (*)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time, A_long time_step,
                                        A_u_long time_scale, PF_ParamDef *param);
using PF_CheckinParamFunc = PF_Err (*)(PF_ProgPtr effect_ref, PF_ParamDef *param);
using PF_AddParamFunc = PF_Err (*)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);
using PF_AreaSampleFunc = PF_Err (*)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB *params,
                                     PF_Pixel *dst_pixel);
using PF_AreaSample16Func = PF_Err (*)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB *params,
                                       PF_Pixel16 *dst_pixel);
using PF_AreaSampleFloatFunc = PF_Err (*)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y, const PF_SampPB *params,
                                          PF_PixelFloat *dst_pixel);
using PF_FillFunc = PF_Err (*)(PF_ProgPtr effect_ref, const PF_Pixel *color, const PF_LRect *dst_rect,
                               PF_EffectWorld *world);
using PF_MathFunc1 = double (*)(double);
using PF_SprintfFunc = A_long (*)(A_char *buffer, const A_char *format, ...);

// Per-pixel functions the iterators call.
using PF_IteratePixel8Func = PF_Err (*)(void *refcon, A_long x, A_long y, PF_Pixel *in, PF_Pixel *out);
using PF_IteratePixel16Func = PF_Err (*)(void *refcon, A_long x, A_long y, PF_Pixel16 *in, PF_Pixel16 *out);
using PF_IteratePixelFloatFunc = PF_Err (*)(void *refcon, A_long x, A_long y, PF_PixelFloat *in, PF_PixelFloat *out);

// Entries left as void * keep their slots, because the host fills this table by position:
// add_param has to stay third, at offset 16. Removing or reordering an entry would make calls land
// on another function.
struct PF_InteractCallbacks {
    PF_CheckoutParamFunc checkout_param;
    PF_CheckinParamFunc checkin_param;
    PF_AddParamFunc add_param;
    void *abort;
    void *progress;
    void *register_ui;
    void *checkout_layer_audio;
    void *checkin_layer_audio;
    void *get_audio_data;
    void *reserved_str[3];
    void *reserved[10];
};

// PlanFrame's TrigFunctions have the signature of the asin and cos here, and HandleAbout formats
// with sprintf. asin is the 18th slot, at offset 136.
struct PF_ANSICallbacksBlock {
    PF_MathFunc1 atan;
    void *atan2;
    PF_MathFunc1 ceil;
    PF_MathFunc1 cos;
    PF_MathFunc1 exp;
    PF_MathFunc1 fabs;
    PF_MathFunc1 floor;
    void *fmod;
    void *hypot;
    PF_MathFunc1 log;
    PF_MathFunc1 log10;
    void *pow;
    PF_MathFunc1 sin;
    PF_MathFunc1 sqrt;
    PF_MathFunc1 tan;
    PF_SprintfFunc sprintf;
    void *strcpy;
    PF_MathFunc1 asin;
    PF_MathFunc1 acos;
    A_long unused_longA[1];
};

struct PF_ColorCallbacks {
    void *RGBtoHLS;
    void *HLStoRGB;
    void *RGBtoYIQ;
    void *YIQtoRGB;
    void *Luminance;
    void *Hue;
    void *Lightness;
    void *Saturation;
};

// ansi and colorCB are embedded by value, so their whole size counts toward the offsets of the
// entries after them. The 8-bit and 16-bit area samplers are here; the float one comes from
// PF_SamplingFloatSuite1.
struct PF_UtilCallbacks {
    void *begin_sampling;
    void *subpixel_sample;
    PF_AreaSampleFunc area_sample;
    void *get_batch_func_is_deprecated;
    void *end_sampling;
    void *composite_rect;
    void *blend;
    void *convolve;
    void *copy;
    PF_FillFunc fill;
    void *gaussian_kernel;
    void *iterate;
    void *premultiply;
    void *premultiply_color;
    void *new_world;
    void *dispose_world;
    void *iterate_origin;
    void *iterate_lut;
    void *transfer_rect;
    void *transform_world;
    void *host_new_handle;
    void *host_lock_handle;
    void *host_unlock_handle;
    void *host_dispose_handle;
    void *get_callback_addr;
    void *app;
    PF_ANSICallbacksBlock ansi;
    PF_ColorCallbacks colorCB;
    void *get_platform_data;
    void *host_get_handle_size;
    void *iterate_origin_non_clip_src;
    void *iterate_generic;
    void *host_resize_handle;
    void *subpixel_sample16;
    PF_AreaSample16Func area_sample16;
    void *fill16;
    void *premultiply_color16;
    void *iterate16;
    void *iterate_origin16;
    void *iterate_origin_non_clip_src16;
    void *get_pixel_data8;
    void *get_pixel_data16;
    A_long reserved[1];
};

struct SPBasicSuite;

struct PF_InData {
    PF_InteractCallbacks inter;
    PF_UtilCallbacks *utils;
    PF_ProgPtr effect_ref;
    A_long quality;
    PF_SpecVersion version;
    A_long serial_num;
    A_long appl_id;
    A_long num_params;
    A_long reserved;
    A_long what_cpu;
    A_long what_fpu;
    A_long current_time;
    A_long time_step;
    A_long total_time;
    A_long local_time_step;
    A_u_long time_scale;
    A_long field;
    PF_Fixed shutter_angle;
    A_long width;
    A_long height;
    PF_LRect extent_hint;
    A_long output_origin_x;
    A_long output_origin_y;
    PF_RationalScale downsample_x;
    PF_RationalScale downsample_y;
    // Divides the horizontal scale: at full resolution, a ratio of 2/1 makes MakeScaleInfo give sx
    // = 0.5 and leaves sy at 1.
    PF_RationalScale pixel_aspect_ratio;
    A_long in_flags;
    PF_Handle global_data;
    PF_Handle sequence_data;
    PF_Handle frame_data;
    A_long start_sampL;
    A_long dur_sampL;
    A_long total_sampL;
    PF_SoundWorld src_snd;
    // EffectContext reads this to construct its SuiteHolder, so in_data must not be null when a
    // context is built.
    SPBasicSuite *pica_basicP;
    A_long pre_effect_source_origin_x;
    A_long pre_effect_source_origin_y;
    PF_Fixed shutter_phase;
};

struct PF_OutData {
    A_u_long my_version;
    A_char name[32];
    PF_Handle global_data;
    A_long num_params;
    PF_Handle sequence_data;
    A_long flat_sdata_size;
    PF_Handle frame_data;
    // Width, height and origin are frame setup's reply: the enlarged size and where the layer's
    // top left corner lands in it.
    A_long width;
    A_long height;
    PF_Point origin;
    A_long out_flags;
    // Room for 255 characters and a terminator; HandleAbout cuts its text to that length before
    // writing it here.
    A_char return_msg[256];
    A_long start_sampL;
    A_long dur_sampL;
    PF_SoundWorld dest_snd;
    A_long out_flags2;
};

// The basic suite through which every other suite is acquired.
struct SPBasicSuite {
    // A successful acquire is to be balanced by one ReleaseSuite with the same name and version.
    // The suite pointer is usable only if the returned SPErr is 0.
    SPErr (*AcquireSuite)(const char *name, int32_t version, const void **suite);
    SPErr (*ReleaseSuite)(const char *name, int32_t version);
    void *IsEqual;
    void *AllocateBlock;
    void *FreeBlock;
    void *ReallocateBlock;
    void *Undefined;
};

struct PF_WorldSuite2 {
    void *PF_NewWorld;
    void *PF_DisposeWorld;
    PF_Err (*PF_GetPixelFormat)(const PF_EffectWorld *world, PF_PixelFormat *pixel_format);
};

using PF_Iterate8Func = PF_Err (*)(PF_InData *in_data, A_long progress_base, A_long progress_final, PF_EffectWorld *src,
                                   const PF_Rect *area, void *refcon, PF_IteratePixel8Func pix_fn, PF_EffectWorld *dst);
using PF_Iterate16Func = PF_Err (*)(PF_InData *in_data, A_long progress_base, A_long progress_final,
                                    PF_EffectWorld *src, const PF_Rect *area, void *refcon,
                                    PF_IteratePixel16Func pix_fn, PF_EffectWorld *dst);
using PF_IterateFloatFunc = PF_Err (*)(PF_InData *in_data, A_long progress_base, A_long progress_final,
                                       PF_EffectWorld *src, const PF_Rect *area, void *refcon,
                                       PF_IteratePixelFloatFunc pix_fn, PF_EffectWorld *dst);

// iterate calls pix_fn for the pixels of area and passes refcon through unchanged. The host may
// spread the calls over several threads, so what refcon points to should be treated as read-only
// during the pass.
struct PF_Iterate8Suite1 {
    PF_Iterate8Func iterate;
    void *iterate_origin;
    void *iterate_lut;
    void *iterate_origin_non_clip_src;
    void *iterate_generic;
};

// Has no iterate_lut or iterate_generic, unlike the 8-bit table, so iterate_origin_non_clip_src is
// the third slot here and the fourth there.
struct PF_iterate16Suite1 {
    PF_Iterate16Func iterate;
    void *iterate_origin;
    void *iterate_origin_non_clip_src;
};

struct PF_iterateFloatSuite1 {
    PF_IterateFloatFunc iterate;
    void *iterate_origin;
    void *iterate_origin_non_clip_src;
};

struct PF_ParamUtilsSuite1 {
    // Refreshes a control's appearance, such as the PF_PUI_DISABLED bit in ui_flags; it is not the
    // way to change the parameter's value.
    PF_Err (*PF_UpdateParamUI)(PF_ProgPtr effect_ref, PF_ParamIndex param_index, const PF_ParamDef *defP);
    void *PF_GetCurrentStateObsolete;
    void *PF_HasParamChangedObsolete;
    void *PF_HaveInputsChangedOverTimeSpanObsolete;
    void *PF_IsIdenticalCheckout;
    void *PF_FindKeyframeTime;
    void *PF_GetKeyframeCount;
    void *PF_CheckoutKeyframe;
    void *PF_CheckinKeyframe;
    void *PF_KeyIndexToTime;
};

struct PF_ColorParamSuite1 {
    PF_Err (*PF_GetFloatingPointColorFromColorDef)(PF_ProgPtr effect_ref, const PF_ParamDef *color_param,
                                                   PF_PixelFloat *float_color);
};

struct PF_SamplingFloatSuite1 {
    void *nn_sample_float;
    void *subpixel_sample_float;
    PF_AreaSampleFloatFunc area_sample_float;
};

// Suite names and versions.
#define kPFWorldSuite "PF World Suite"
#define kPFWorldSuiteVersion2 2
#define kPFIterate8Suite "PF Iterate8 Suite"
#define kPFIterate8SuiteVersion1 1
// The lower-case i is part of the name, unlike in the 8-bit suite: the host finds suites by exact
// text and version.
#define kPFIterate16Suite "PF iterate16 Suite"
#define kPFIterate16SuiteVersion1 1
#define kPFIterateFloatSuite "PF iterateFloat Suite"
#define kPFIterateFloatSuiteVersion1 1
#define kPFParamUtilsSuite "PF Param Utils Suite"
#define kPFParamUtilsSuiteVersion2 2
#define kPFColorParamSuite "PF ColorParamSuite"
#define kPFColorParamSuiteVersion1 1
#define kPFSamplingFloatSuite "PF SamplingFloat Suite"
#define kPFSamplingFloatSuiteVersion1 1

// Exported entry points.
using PF_MainEntryFunc = PF_Err (*)(PF_Cmd cmd, PF_InData *in_data, PF_OutData *out_data, PF_ParamDef *params[],
                                    PF_LayerDef *output, void *extra);
using PF_PluginDataCB2 = PF_Err (*)(void *inPtr, const A_u_char *name, const A_u_char *match_name,
                                    const A_u_char *category, const A_u_char *entry_point_name, A_long kind,
                                    A_long api_version_major, A_long api_version_minor, A_long reserved_info,
                                    const A_u_char *support_url);
using PF_PluginDataEntryFunc2 = PF_Err (*)(void *inPtr, PF_PluginDataCB2 callback, SPBasicSuite *basic,
                                           const char *host_name, const char *host_version);

}  // extern "C"

#include "host/HostApiLayout.h"
